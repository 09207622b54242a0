#include "desktop/processing_toggle.h"

#include "desktop/tray_menu.h"

namespace ondara {

bool start_capture(AudioEngine& engine) { return engine.start_passthrough().ok(); }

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
  refresh_pause_item(app, engine);
}

}  // namespace ondara
