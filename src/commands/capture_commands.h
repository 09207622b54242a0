#pragma once
// Commands about system audio capture.
#include "commands/command_call.h"

namespace ondara::commands {

// The driverless log's latest lines, oldest first ([] before any line).
CommandAnswer driverless_log(CommandCall& call);

}  // namespace ondara::commands
