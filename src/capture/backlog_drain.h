#pragma once
// Draining a standing backlog. While applications are captured one by one,
// their audio runs on the output's own clock: whatever queue forms between
// capture and output (a late start, a stall that delivers everything at
// once) stays for good. When the engine's queue has not fallen below a floor
// for a while, with processing never running dry, the captured audio plays
// 0.5 % faster (the mixer's DrainResampler) until the excess above a cushion
// is gone: no cut, nothing a listener hears. The mixer looks under the
// engine mutex: nothing here allocates.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/engine/engine_state.h"
#include "capture/capture_shared.h"

namespace ondara {

// How long the queue must stay above the floor before a drain: 10 deliveries
// of the capture threads (PulseAudio). A drain is inaudible and ends by
// itself where the queue meets the cushion, so one begun on mere jitter
// costs nothing; begun early, the backlog a stall leaves behind is gone the
// sooner (at 0.5 %, 5 ms a second).
inline constexpr auto kBacklogDrainWindow = std::chrono::milliseconds(100);
// Smaller standing backlogs are left alone.
inline constexpr uint32_t kBacklogDrainLeastMs = 5;

struct BacklogDrain {
  std::optional<CaptureClock::time_point> since;  // the window's start
  size_t lowest = 0;                              // the queue's least in it, frames
  uint64_t dry_spells = 0;                        // the engine's count at its start
  bool draining = false;  // the mixer plays faster
  size_t excess = 0;      // frames still to take out
};

// One look at the queue (capture ring plus output ring) before a mix pass
// appends its chunk. Starts a drain when the window allows and answers the
// frames it will take out (0 otherwise); ends one that has run its course or
// whose queue ran dry.
size_t look_at_backlog(BacklogDrain& drain, const EngineState& e, uint32_t rate,
                       CaptureClock::time_point now);

// `frames` fewer came out of the mixer's resampler than went in.
void note_drained(BacklogDrain& drain, size_t frames);

}  // namespace ondara
