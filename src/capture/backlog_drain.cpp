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

size_t drain_standing_backlog(BacklogDrain& drain, EngineState& e, uint32_t rate,
                              CaptureClock::time_point now) {
  // The cable path's input runs on another clock: its queue is left as is.
  if (!e.dry_lead_drops_on_arrival) {
    drain.since.reset();
    return 0;
  }
  const size_t queued = ring_size(e.capture_l) + ring_size(e.out_l);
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
  // Only captured audio is cut; processed audio in the output ring stays.
  const size_t fade = frames_in_ms(rate, kBacklogCrossfadeMs);
  const size_t captured = ring_size(e.capture_l);
  const size_t cut = std::min(drain.lowest - e.backlog_cushion_frames,
                              captured > fade ? captured - fade : 0);
  if (cut < least) return 0;  // a block just took it: look again next pass
  // Call audio stays aligned with the programme it plays beside.
  const bool call_aligned = ring_size(e.call_l) == captured && ring_size(e.call_r) == captured;
  for (SampleRing* ring : {&e.capture_l, &e.capture_r}) ring_cut_with_crossfade(*ring, cut, fade);
  if (call_aligned) {
    for (SampleRing* ring : {&e.call_l, &e.call_r}) ring_cut_with_crossfade(*ring, cut, fade);
  }
  restart(drain, e, queued - cut, now);
  return cut;
}

}  // namespace ondara
