#include "capture/backlog_drain.h"

#include <algorithm>

namespace ondara {

namespace {

size_t frames_in_ms(uint32_t rate, uint32_t ms) { return static_cast<size_t>(uint64_t{rate} * ms / 1000); }

void restart(BacklogDrain& drain, const EngineState& e, size_t queued,
             CaptureClock::time_point now) {
  drain.since = now;
  drain.lowest = queued;
  drain.dry_spells = e.dry_spells;
}

}  // namespace

size_t look_at_backlog(BacklogDrain& drain, const EngineState& e, uint32_t rate,
                       CaptureClock::time_point now) {
  // The cable path's input runs on another clock: its queue is left as is.
  if (!e.dry_lead_drops_on_arrival) {
    drain.since.reset();
    drain.draining = false;
    drain.excess = 0;
    return 0;
  }
  const size_t queued = ring_size(e.capture_l) + ring_size(e.out_l);
  if (drain.draining) {
    // Done; or a queue that ran dry, or came down to the cushion some other
    // way (a trim, a stall of the capture), holds nothing more to drain. The
    // next drain needs a whole window again.
    if (drain.excess == 0 || e.dry_spells != drain.dry_spells ||
        queued <= e.backlog_cushion_frames) {
      drain.draining = false;
      drain.excess = 0;
      restart(drain, e, queued, now);
    }
    return 0;
  }
  if (!drain.since || e.dry_spells != drain.dry_spells) {
    restart(drain, e, queued, now);
    return 0;
  }
  drain.lowest = std::min(drain.lowest, queued);
  if (now - *drain.since < kBacklogDrainWindow) return 0;
  const size_t least = frames_in_ms(rate, kBacklogDrainLeastMs);
  if (drain.lowest < e.backlog_cushion_frames + least) {
    restart(drain, e, queued, now);
    return 0;
  }
  drain.draining = true;
  drain.excess = drain.lowest - e.backlog_cushion_frames;
  return drain.excess;
}

void note_drained(BacklogDrain& drain, size_t frames) {
  drain.excess -= std::min(drain.excess, frames);
}

}  // namespace ondara
