#pragma once
// The room worker's work for one request: trace the room when the request
// carries one (keeping the histogram for later requests), synthesise the
// binaural response, cut it into partitions, and word the log line of a
// trace.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/reverb/energy_histogram.h"
#include "audio/reverb/room_impulse_response.h"
#include "audio/spatial/room_scene.h"

namespace ondara {

struct MadeResponse {
  std::unique_ptr<RoomImpulseResponse> response;
  // "[ondara/room] traced: …" when this response came with a trace.
  std::optional<std::string> traced_line;
};

class RoomResponseMaker {
 public:
  // Called just before a trace starts (tests use it to act during one).
  std::function<void()> before_trace;

  // Nothing for a scene without a room before any room was traced.
  std::optional<MadeResponse> make(const RoomScene& scene);

 private:
  std::optional<EnergyHistogram> histogram_;
  size_t earliest_bin_ = 0;
};

std::string traced_line(float rt60_500, float rt60_2000, float trace_ms, float synth_ms,
                        float ir_seconds, size_t partitions);

}  // namespace ondara
