#pragma once
// The hearing commands: the 22-band hearing stage, the hearing assist and its
// release, and the speech stage's dialogue boost and clarity shape and amount.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer set_hearing_stage(CommandCall& call);
CommandAnswer set_hearing_assist(CommandCall& call);
CommandAnswer set_hearing_assist_release(CommandCall& call);
CommandAnswer set_dialogue_boost(CommandCall& call);
CommandAnswer set_speech_clarity_shape(CommandCall& call);
CommandAnswer set_speech_clarity_amount(CommandCall& call);

}  // namespace ondara::commands
