#pragma once
// The phone remote: starting and stopping its server, how a phone reaches
// it, a new pairing token, and the state the interface publishes.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer remote_start(CommandCall& call);
CommandAnswer remote_stop(CommandCall& call);
CommandAnswer remote_info(CommandCall& call);
CommandAnswer remote_regenerate(CommandCall& call);
CommandAnswer set_remote_state(CommandCall& call);

}  // namespace ondara::commands
