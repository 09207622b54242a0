#pragma once
// Calls the shell answers itself, never passed to the command dispatcher:
//   shell_open_url {url}                 hand an http/https/mailto/tel address to the desktop
//   shell_autostart_enable / _disable    launch at login on or off
//   shell_autostart_is_enabled           true or false
//   shell_update_check                   {version, notes, pub_date} of a newer version, or null
//   shell_update_install                 download, verify, replace the program; {version} or null
//   shell_restart                        orderly exit, then start the program again
//   shell_shortcut_register {shortcut}   system-wide shortcut; presses arrive as the event
//                                        "shortcut" {"shortcut": ..., "state": "Pressed"}
//   shell_shortcut_unregister {shortcut}, shell_shortcut_unregister_all
#include <string>

#include "commands/invoke.h"
#include "shell/shell_state.h"

namespace ondara::shell {

bool is_facility_command(const std::string& name);

// Event-loop thread. Answers through the invoke's responder exactly once.
void run_facility_command(Shell& shell, CommandInvoke& invoke);

// Drops every page shortcut (at exit).
void unbind_all_shortcuts(Shell& shell);

}  // namespace ondara::shell
