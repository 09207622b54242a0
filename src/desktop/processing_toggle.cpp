/*
 * Starts or pauses capture for the tray and relabels the pause item by reading the engine's mode
 * afterwards, not by assuming the outcome.
 */
#include "desktop/processing_toggle.h"

#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "desktop/tray_menu.h"

namespace ondara {

bool start_capture(AudioEngine& engine) {
  // With a usable capture layer, a failed start ends the attempt: device passthrough is tried only
  // when there is no layer or the probe fails.
  if (engine.capture_layer && probe_process_loopback(*engine.capture_layer)) {
    auto started = start_driverless_capture(engine, engine.capture_layer);
    if (!started) {
      log_driverless("resume FAILED: " + started.error().text +
                     ". Staying silent and retrying; NOT opening the default input.");
    }
    return started.ok();
  }
  return engine.start_passthrough().ok();
}

void refresh_pause_item(const AppHandle& app, AudioEngine& engine) {
  const bool processing = engine.mode() == EngineMode::Processing;
  if (app.set_pause_label) app.set_pause_label(processing ? kPauseLabel : kResumeLabel);
}

void toggle_processing(const AppHandle& app, AudioEngine& engine) {
  if (engine.mode() == EngineMode::Processing) {
    engine.stop_passthrough();
  } else {
    (void)start_capture(engine);
  }
  // A failed start is dropped above; rereading the mode keeps the resume label when processing did
  // not begin.
  refresh_pause_item(app, engine);
}

}  // namespace ondara
