#include "commands/capture_commands.h"

#include "capture/driverless_log.h"

namespace ondara::commands {

CommandAnswer driverless_log(CommandCall&) { return answer_strings(driverless_log_lines()); }

}  // namespace ondara::commands
