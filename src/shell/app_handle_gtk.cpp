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

constexpr const char* kLoopEndedText = "the event loop has ended";

// Runs `task` on the event loop at default priority, never inline.
Result<void> post(Shell& shell, std::function<void()> task) {
  if (!shell.accepting_posts.load()) return make_error(kLoopEndedText);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return {};
}

struct QueryState {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  std::optional<WindowFlags> flags;
};

}  // namespace

AppHandle make_app_handle(Shell& shell) {
  Shell* s = &shell;
  AppHandle app;
  app.post_to_main = [s](std::function<void()> task) { return post(*s, std::move(task)); };
  app.emit = [s](const std::string& event, const std::string& payload) {
    return post(*s, [s, event, payload] { deliver_event(*s, event, payload); });
  };
  app.show_main_window = [s] { show_main_window(*s); };
  app.toggle_mini_player = [s] { return toggle_mini_player(*s); };
  app.query_window = [s](const std::string& label) -> Result<std::optional<WindowFlags>> {
    if (g_main_context_is_owner(g_main_context_default())) return window_flags(*s, label);
    auto state = std::make_shared<QueryState>();
    Result<void> posted = post(*s, [s, state, label] {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->flags = window_flags(*s, label);
      state->answered = true;
      state->done.notify_all();
    });
    if (!posted) return posted.error();
    std::unique_lock<std::mutex> lock(state->mutex);
    // A loop that stops while the question waits never answers it.
    if (!state->done.wait_for(lock, std::chrono::seconds(5), [&] { return state->answered; })) {
      return make_error("the event loop did not answer");
    }
    return state->flags;
  };
  app.set_pause_label = [s](const std::string& label) {
    (void)post(*s, [s, label] {
      if (s->pause_item) gtk_menu_item_set_label(GTK_MENU_ITEM(s->pause_item), label.c_str());
    });
  };
  app.request_exit = [s](int code) {
    (void)post(*s, [s, code] { request_exit(*s, code); });
  };
  app.app_data_dir = [s] { return s->data_dir; };
  app.app_local_data_dir = [s] { return s->local_data_dir; };
  return app;
}

}  // namespace ondara::shell
