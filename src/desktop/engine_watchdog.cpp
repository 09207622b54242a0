/*
 * Binds the output watchdog's probes to the audio engine, the output callback's counter and error
 * flag, and the routing layer. The closures hold shared pointers to the engine and the routing
 * layer, so both live as long as the probes do. The two frame probes take the engine's mutex for
 * their reads.
 */
#include "desktop/engine_watchdog.h"

#include <mutex>

#include "audio/engine/stream_callbacks.h"
#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "desktop/processing_toggle.h"
#include "routing/render_endpoints.h"
#include "util/log.h"

namespace ondara {

// A restart drops a driverless session first (its stop hands every
// application back), then starts capture again.
WatchdogProbes make_engine_watchdog_probes(std::shared_ptr<AudioEngine> engine,
                                           std::shared_ptr<const platform::RoutingLayer> routing) {
  WatchdogProbes p;
  p.callback_count = [] { return output_callback_count.load(); };
  // Reading and clearing in a single exchange means an error raised around the same moment is not
  // lost between the two, and a flag once taken is not reported again.
  p.take_stream_error = [] { return output_stream_failed.exchange(false); };
  p.processing = [engine] { return engine->mode() == EngineMode::Processing; };
  p.queued_frames = [engine] {
    // The lock covers this one read, so queued_frames and taken_frames are separate snapshots that
    // may differ by the work done between them.
    std::lock_guard<std::mutex> lock(engine->engine->mutex);
    return ring_size(engine->engine->state.capture_l);
  };
  p.taken_frames = [engine] {
    std::lock_guard<std::mutex> lock(engine->engine->mutex);
    return engine->engine->state.captured_frames_taken;
  };
  p.feedback_tripped = [engine] { return driverless_status(*engine).feedback; };
  p.default_output = [routing]() -> std::optional<std::string> {
    Result<std::string> id = default_render_endpoint_id(*routing);
    if (!id) return std::nullopt;
    return *id;
  };
  p.preferred_output_back = [engine] { return engine->preferred_output_back(); };
  p.restart = [engine] {
    engine->drop_driverless();
    return start_capture(*engine);
  };
  p.log_driverless = [](const std::string& line) { log_driverless_str(line); };
  p.log_stderr = [](const std::string& line) { log_line(line); };
  return p;
}

}  // namespace ondara
