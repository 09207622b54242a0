#pragma once
// The orderly exit shared by "Quit Ondara", closing the main window, the
// page's restart, SIGTERM, SIGINT, SIGHUP and the end of the display session.
#include "shell/shell_state.h"

namespace ondara::shell {

// Event-loop thread: hands system state back (every request runs it), saves
// the window state and ends the event loop with `code`.
void request_exit(Shell& shell, int code);

// Catches the termination signals and the loss of the display.
void install_exit_triggers(Shell& shell);

}  // namespace ondara::shell
