#pragma once
// Draining a standing backlog. While applications are captured one by one,
// their audio runs on the output's own clock: whatever queue forms between
// capture and output (a late start, a stall that delivers everything at
// once) stays for good. When the engine's queue has not fallen below a floor
// for a while, with processing never running dry, the excess above a cushion
// is cut out of the captured audio at once, crossfaded so the join does not
// click. The mixer calls it under the engine mutex: nothing here allocates.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/engine/engine_state.h"
#include "capture/capture_shared.h"

namespace ondara {

// How long the queue must stay above the floor before a cut: 25 deliveries
// of the capture threads (PulseAudio), long enough to tell a standing backlog
// from jitter, short enough that the one a stall leaves behind goes at once.
inline constexpr auto kBacklogDrainWindow = std::chrono::milliseconds(250);
// Smaller standing backlogs are left alone: each cut is a (faint) seam.
inline constexpr uint32_t kBacklogDrainLeastMs = 5;
inline constexpr uint32_t kBacklogCrossfadeMs = 4;

struct BacklogDrain {
  std::optional<CaptureClock::time_point> since;  // the window's start
  size_t lowest = 0;                              // the queue's least in it, frames
  uint64_t dry_spells = 0;                        // the engine's count at its start
};

// One look at the queue (capture ring plus output ring) before a mix pass
// appends its chunk; cuts when the window allows. Answers the frames cut.
size_t drain_standing_backlog(BacklogDrain& drain, EngineState& e, uint32_t rate,
                              CaptureClock::time_point now);

}  // namespace ondara
