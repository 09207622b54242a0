#pragma once
// The three commands of the listening log.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer log_listening_event(CommandCall& call);
CommandAnswer read_listening_log(CommandCall& call);
CommandAnswer clear_listening_log(CommandCall& call);

}  // namespace ondara::commands
