/*
 * Sends window requests to the event-loop thread and gives fixed answers for macOS features. The
 * two window commands share one helper, so their null means the request was posted, not that the
 * window has changed. Several of the fixed answers still read handles or arguments first, so a
 * call that fails there is rejected before the fixed answer is given.
 */
#include "commands/window_commands.h"

namespace ondara::commands {
namespace {

// Posts one window operation to the event-loop thread and answers without
// waiting for it.
CommandAnswer post_window_request(CommandCall& call, std::function<void(const AppHandle&)> run) {
  auto app = call.app();
  if (call.failed()) return call.rejection();
  // The closure holds its own copy of app and takes over run, because this function's locals may
  // be gone by the time the event loop gets to it.
  Result<void> posted = app->post_to_main([app, run = std::move(run)] { run(*app); });
  if (!posted) return posted.error();
  return answer_null();
}

}  // namespace

CommandAnswer show_main(CommandCall& call) {
  return post_window_request(call, [](const AppHandle& app) {
    // The callback may be unset; the request then does nothing and the page still gets null.
    if (app.show_main_window) app.show_main_window();
  });
}

CommandAnswer toggle_mini(CommandCall& call) {
  return post_window_request(call, [](const AppHandle& app) {
    // Its failure stays on the event-loop thread; the page never sees it.
    if (app.toggle_mini_player) (void)app.toggle_mini_player();
  });
}

CommandAnswer start_mac_tap(CommandCall& call) {
  // The handles are fetched only for their effect on call.failed(); their values are not used.
  call.engine();
  call.app();
  if (call.failed()) return call.rejection();
  return make_error("system audio capture through process taps is macOS-only");
}

CommandAnswer stop_mac_tap(CommandCall& call) {
  call.engine();
  call.app();
  if (call.failed()) return call.rejection();
  // Stopping succeeds although starting cannot: no tap can be running, so there is nothing to
  // undo.
  return answer_null();
}

CommandAnswer mac_tap_status(CommandCall& call) {
  call.engine();
  if (call.failed()) return call.rejection();
  return answer_value(JsonValue::make_object(
      {{"supported", JsonValue::make_bool(false)}, {"active", JsonValue::make_bool(false)}}));
}

CommandAnswer mac_tap_supported(CommandCall&) { return answer_bool(false); }

CommandAnswer mac_request_capture_permission(CommandCall&) { return answer_string("granted"); }

CommandAnswer mac_capture_permission(CommandCall&) { return answer_string("granted"); }

CommandAnswer mac_open_capture_settings(CommandCall&) { return answer_null(); }

CommandAnswer login_item_status(CommandCall&) { return make_error("macOS only"); }

CommandAnswer login_item_set(CommandCall& call) {
  (void)call.arg<bool>("enabled");
  // The argument is read only so that a failed read is reported ahead of the macOS-only error.
  if (call.failed()) return call.rejection();
  return make_error("macOS only");
}

}  // namespace ondara::commands
