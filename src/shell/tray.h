#pragma once
// The tray icon ("main-tray") and its menu. A tray host cannot be detected, so
// the main window stays reachable through a second launch.
#include "shell/shell_state.h"

namespace ondara::shell {

Result<void> build_tray(Shell& shell);

// Event-loop thread; by item id.
void handle_tray_menu_event(Shell& shell, const std::string& id);

}  // namespace ondara::shell
