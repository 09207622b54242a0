#pragma once
// Commands about system audio capture: the driverless session, its log, the
// hand-back of applications left captured, and call mode.
#include "commands/command_call.h"

namespace ondara::commands {

// The driverless log's latest lines, oldest first ([] before any line).
CommandAnswer driverless_log(CommandCall& call);
CommandAnswer start_driverless(CommandCall& call);
CommandAnswer stop_driverless(CommandCall& call);
// {"active":…,"feedback":…,"sources":…}
CommandAnswer driverless_status(CommandCall& call);
CommandAnswer driverless_supported(CommandCall& call);
// The number of streams handed back.
CommandAnswer repair_app_volumes(CommandCall& call);
// {enabled, force, duck, duckDb}
CommandAnswer set_call_mode(CommandCall& call);
CommandAnswer get_call_status(CommandCall& call);

}  // namespace ondara::commands
