#pragma once
// What commands and background threads may ask of the desktop shell, without
// knowing anything about GTK: post work to the event-loop thread, emit events
// to every page, bring the windows forward, ask about a window, and find the
// application's folders. The desktop shell fills it in; command tests fill
// in only what they use. Copies share the same shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace ondara {

// What the event-loop thread knows about one window.
struct WindowFlags {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

struct AppHandle {
  // Queues `task` to run on the event-loop thread and returns at once. Fails
  // with the shell's text when the event loop no longer takes work.
  std::function<Result<void>(std::function<void()> task)> post_to_main;

  // Sends `event` with a JSON payload (JSON text) to every page and listener.
  // Safe from any thread; returns without waiting for delivery.
  std::function<Result<void>(const std::string& event, const std::string& payload_json)> emit;

  // Window operations. These two must run on the event-loop thread (post them).
  std::function<void()> show_main_window;
  std::function<Result<void>()> toggle_mini_player;

  // Asks the event-loop thread about the window with `label` ("main", "mini")
  // and waits for the answer. nullopt: no such window. An error: the event
  // loop did not answer (it has ended). Must not be called on that thread.
  std::function<Result<std::optional<WindowFlags>>(const std::string& label)> query_window;

  // Relabels the tray's pause item; posted to the event-loop thread without
  // waiting. Does nothing before the tray exists.
  std::function<void(const std::string& label)> set_pause_label;

  // Asks the program to end with `code` after its orderly exit.
  std::function<void(int code)> request_exit;

  // The application's data folder ($XDG_DATA_HOME/com.velko.nelto) and its
  // local state folder ($XDG_STATE_HOME/com.velko.nelto); both exist.
  std::function<std::filesystem::path()> app_data_dir;
  std::function<std::filesystem::path()> app_local_data_dir;
};

}  // namespace ondara
