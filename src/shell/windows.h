#pragma once
// The main window, the mini player and their switching, close policy and
// saved state. Event-loop thread only.
#include <optional>
#include <string>

#include "shell/shell_state.h"

namespace ondara::shell {

// A web view of our context with the bridge for window `label`.
WebKitWebView* make_web_view(Shell& shell, const std::string& label, bool controlled_by_automation);

// Puts `view` in a new window registered under `label` (the automation
// session hands in its own view). The page is not loaded yet.
ShellWindow& adopt_view_in_window(Shell& shell, const std::string& label, WebKitWebView* view);

// Creates "main" with its saved geometry and loads its page; hidden.
ShellWindow& create_main_window(Shell& shell);
void load_page(ShellWindow& window, const std::string& page);

ShellWindow* find_window(Shell& shell, const std::string& label);

void show_main_window(Shell& shell);
void hide_main_window(Shell& shell);
Result<void> toggle_mini_player(Shell& shell);
void focus_existing_instance(Shell& shell);

std::optional<WindowFlags> window_flags(Shell& shell, const std::string& label);

void save_all_window_state(Shell& shell);

}  // namespace ondara::shell
