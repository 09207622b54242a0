#pragma once
// Commands that list the sound devices and pin the ones to use.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer list_input_devices(CommandCall& call);
CommandAnswer list_output_devices(CommandCall& call);
CommandAnswer set_input_device(CommandCall& call);
CommandAnswer set_output_device(CommandCall& call);

}  // namespace ondara::commands
