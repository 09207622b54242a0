/*
 * Connects the capture commands to the driverless session, the hand-back and call mode. Bodies
 * that take parameters read them first and check for a failed read before they act, so a refused
 * call changes nothing. Starting and stopping also refresh the pause item through the application
 * handle.
 */
#include "commands/capture_commands.h"

#include "audio/engine/audio_engine.h"
#include "capture/call_detection.h"
#include "capture/capture_journal.h"
#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "capture/hand_back.h"
#include "desktop/processing_toggle.h"
#include "undo/undo_journal.h"

namespace ondara::commands {

CommandAnswer driverless_log(CommandCall&) { return answer_strings(driverless_log_lines()); }

CommandAnswer start_driverless(CommandCall& call) {
  auto engine = call.engine();
  auto app = call.app();
  auto capture = call.capture();
  if (call.failed()) return call.rejection();
  Result<void> started = start_driverless_capture(*engine, capture);
  // Refreshed before the result is checked, so the item is brought up to date after a failed start
  // as well.
  refresh_pause_item(*app, *engine);
  if (!started) return started.error();
  return answer_null();
}

CommandAnswer stop_driverless(CommandCall& call) {
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  stop_driverless_capture(*engine);
  refresh_pause_item(*app, *engine);
  return answer_null();
}

CommandAnswer driverless_status(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  // The qualified name is needed: inside this namespace the plain name finds the command itself.
  return capture_status_json(ondara::driverless_status(*engine));
}

CommandAnswer driverless_supported(CommandCall& call) {
  auto capture = call.capture();
  if (call.failed()) return call.rejection();
  return answer_bool(probe_process_loopback(*capture));
}

CommandAnswer repair_app_volumes(CommandCall& call) {
  auto engine = call.engine();
  auto capture = call.capture();
  if (call.failed()) return call.rejection();
  std::string running;
  {
    // The session's name is copied under the mutex, which is released before the hand-back, so
    // that work on the sound server does not hold up others that need the mutex.
    std::lock_guard lock(engine->driverless_mutex);
    if (engine->driverless && engine->driverless->shared) {
      running = engine->driverless->shared->session;
    }
  }
  return answer_u32(
      restore_app_volumes(*capture, capture_journal_file(engine->undo_journal.get()), running));
}

CommandAnswer set_call_mode(CommandCall& call) {
  auto engine = call.engine();
  const bool enabled = call.arg<bool>("enabled");
  const bool force = call.arg<bool>("force");
  const auto duck = call.arg<std::optional<bool>>("duck");
  const auto duck_db = call.arg<std::optional<float>>("duckDb");
  if (call.failed()) return call.rejection();
  // A call with only enabled and force gets ducking on, at 20.0; a call without enabled or force
  // has already been refused.
  apply_call_mode(*engine->engine, enabled, force, duck.value_or(true), duck_db.value_or(20.0f));
  return answer_null();
}

CommandAnswer get_call_status(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(call_status_json(*engine->engine));
}

}  // namespace ondara::commands
