#pragma once
// The room views' traced rays and the music layers' commands.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer apply_music_layers(CommandCall& call);
CommandAnswer clear_music_layers(CommandCall& call);

}  // namespace ondara::commands
