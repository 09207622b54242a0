#pragma once
// The desktop program: windows with the embedded web interface, the command
// bridge, tray, single instance, launch at login, shortcuts, self-update and
// the orderly exit. `run_desktop` returns the process exit code.
#include <functional>

#include "commands/app_handle.h"
#include "commands/invoke.h"
#include "util/result.h"

namespace ondara::shell {

struct ShellHooks {
  // Starts what the windows need (the audio engine), after the single-instance
  // check and before any window exists. An error is fatal: its text is
  // printed and the program exits with code 1.
  std::function<Result<void>()> start_backend;
  // Builds the command handler once the application handle exists; without
  // it every command is refused as not found.
  std::function<CommandHandler(const AppHandle&)> make_command_handler;
  // The setup, once on the event loop when it is ready, in three places:
  // before the tray is built (the volume hand-back and the level analyser),
  // once it is built (the default-volume watcher) and at its end, after the
  // main window and the launch-at-login repair (the output watchdog).
  std::function<void(const AppHandle&)> on_setup;
  std::function<void(const AppHandle&)> on_tray_built;
  std::function<void(const AppHandle&)> on_setup_done;
  // Every exit request, on the event loop, before the loop ends: hand system
  // state back.
  std::function<void()> on_exit_request;
  // The tray's pause item and middle click, on the event loop.
  std::function<void(const AppHandle&)> on_pause_toggle;
  // After the event loop has ended, windows still open: end every thread
  // that holds the application handle or the engine. Application handles
  // refuse work from here on.
  std::function<void()> on_loop_ended;
};

// Switches: "--minimized" (start with the tray only), "--automation" (the
// window is driven through WebDriver: no single-instance hand-over, the
// automation session creates the window).
int run_desktop(int argc, char** argv, ShellHooks hooks);

}  // namespace ondara::shell
