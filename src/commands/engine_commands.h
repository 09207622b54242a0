#pragma once
// Commands that run the engine and set its gains, balance and meters.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer start_passthrough(CommandCall& call);
CommandAnswer stop_passthrough(CommandCall& call);
CommandAnswer resume_after_test(CommandCall& call);
CommandAnswer stop_tone(CommandCall& call);

CommandAnswer set_volume(CommandCall& call);
CommandAnswer set_volume_boost(CommandCall& call);
CommandAnswer set_bypass(CommandCall& call);
CommandAnswer set_user_balance(CommandCall& call);
CommandAnswer set_loud_guard(CommandCall& call);
CommandAnswer get_audio_levels(CommandCall& call);

}  // namespace ondara::commands
