#include "shell/app_handle_gtk.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/windows.h"

namespace ondara::shell {
namespace {

struct QueryState {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  std::optional<WindowFlags> flags;
};

}  // namespace

// Closures that other threads call reach the shell only through tasks that
// run on the event loop, so a copy that outlives the shell is refused by the
// gate instead of touching it.
AppHandle make_app_handle(Shell& shell) {
  Shell* s = &shell;
  std::shared_ptr<PostGate> gate = shell.gate;
  AppHandle app;
  app.post_to_main = [gate](std::function<void()> task) {
    return post_through_gate(gate, std::move(task));
  };
  app.emit = [s, gate](const std::string& event, const std::string& payload) {
    return post_through_gate(gate, [s, event, payload] { deliver_event(*s, event, payload); });
  };
  app.show_main_window = [s] { show_main_window(*s); };
  app.toggle_mini_player = [s] { return toggle_mini_player(*s); };
  app.query_window = [s, gate](const std::string& label) -> Result<std::optional<WindowFlags>> {
    if (g_main_context_is_owner(g_main_context_default())) return window_flags(*s, label);
    auto state = std::make_shared<QueryState>();
    Result<void> posted = post_through_gate(gate, [s, state, label] {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->flags = window_flags(*s, label);
      state->answered = true;
      state->done.notify_all();
    });
    if (!posted) return posted.error();
    std::unique_lock<std::mutex> lock(state->mutex);
    // Closing the gate runs every queued question, so this wait ends; the
    // limit covers an event loop stuck in a long handler.
    if (!state->done.wait_for(lock, std::chrono::seconds(5), [&] { return state->answered; })) {
      return make_error("the event loop did not answer");
    }
    return state->flags;
  };
  app.set_pause_label = [s, gate](const std::string& label) {
    (void)post_through_gate(gate, [s, label] {
      if (s->pause_item) gtk_menu_item_set_label(GTK_MENU_ITEM(s->pause_item), label.c_str());
    });
  };
  app.request_exit = [s, gate](int code) {
    (void)post_through_gate(gate, [s, code] { request_exit(*s, code); });
  };
  // The folders are filled in by set_app_dirs once they exist.
  return app;
}

void set_app_dirs(AppHandle& app, std::filesystem::path data_dir,
                  std::filesystem::path local_data_dir) {
  app.app_data_dir = [d = std::move(data_dir)] { return d; };
  app.app_local_data_dir = [d = std::move(local_data_dir)] { return d; };
}

}  // namespace ondara::shell
