#pragma once
#include "commands/app_handle.h"
#include "shell/shell_state.h"

namespace ondara::shell {

// The AppHandle of the running shell. `shell` outlives every copy's use: the
// closures refuse work once the event loop has ended.
AppHandle make_app_handle(Shell& shell);

}  // namespace ondara::shell
