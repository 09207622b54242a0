#pragma once
// The capture mixer: every 3 ms it takes an equal number of frames from each
// source that keeps up, sums them and appends the sum to the engine's capture
// rings (call applications to the call rings while call mode is on). It
// bounds the latency (backlog above 90 ms is cut to 40 ms, above 50 ms to
// 25 ms while live call audio flows), drains a smaller standing backlog by
// playing a fraction faster, caps the rings and reports starvation. While the
// engine does not process, it drops what waits once and appends nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/engine_state.h"
#include "capture/backlog_drain.h"
#include "capture/capture_shared.h"
#include "capture/drain_resampler.h"

namespace ondara {

struct MixerState {
  std::optional<CaptureClock::time_point> starved_since;
  bool starvation_reported = false;
  bool engine_waiting = false;  // the engine is not processing: nothing appended
  BacklogDrain drain;
  // Every mixed chunk goes through it (made, with the buffers' room, before
  // the first pass that needs it; run_capture_mixer makes it at its start).
  std::unique_ptr<DrainResampler> resampler;
  // Reused between passes.
  std::vector<float> mix_l, mix_r, call_l, call_r;
};

// The resampler and room for the largest chunk in every buffer.
void prepare_mixer_state(MixerState& state, uint32_t rate);

// One pass at `now`. Lines for the driverless log are appended to `lines`
// (the caller logs them with no lock held). True when it mixed.
bool mix_pass(MixerState& state, CaptureShared& shared, EngineShared& engine, uint32_t rate,
              CaptureClock::time_point now, std::vector<std::string>& lines);

// The pause after a pass: `pause`, cut short when the session ends or a
// source is attached (an idle mixer then starts at once, rather than letting
// the new source's first deliveries pile up into a lasting backlog).
void wait_for_next_pass(CaptureShared& shared, std::chrono::milliseconds pause);

void run_capture_mixer(std::shared_ptr<CaptureShared> shared, EngineHandle engine, uint32_t rate);

}  // namespace ondara
