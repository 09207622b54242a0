#pragma once
// Commands that list the sound devices and set the output device's volume.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer list_input_devices(CommandCall& call);
CommandAnswer list_output_devices(CommandCall& call);
CommandAnswer set_output_volume(CommandCall& call);

}  // namespace ondara::commands
