/*
 * Convolves a block into the wet scratch, then mixes it with the dry sum; without a room the wet
 * is zeros, so the dry still gets side and output gain.
 */
#include "audio/reverb/reverb_stage.h"

#include <algorithm>

#include "util/log.h"

namespace ondara {

void run_reverb_stage(ReverbStage& r, const float* feed, const float* dry_left,
                      const float* dry_right, size_t n, float gain, float* out_left,
                      float* out_right) {
  // Bounds n to the 256 floats of scratch; output frames past that stay unwritten.
  n = std::min(n, r.feed.size());
  if (r.room) {
    r.room->process_block(feed, n, r.amount, r.wet_left.data(), r.wet_right.data());
  } else {
    std::fill_n(r.wet_left.begin(), n, 0.0f);
    std::fill_n(r.wet_right.begin(), n, 0.0f);
  }
  mix_reverb(r.wet_left.data(), r.wet_right.data(), dry_left, dry_right, n, r.mix, r.tone, gain,
             out_left, out_right);
}

void reset_reverb_stage(ReverbStage& r) {
  if (r.room) r.room->reset();
  r.tone = {};
}

std::unique_ptr<RoomReverb> spawn_reverb_for_rate(float rate) {
  auto spawned = RoomReverb::spawn(rate);
  if (spawned) return std::move(*spawned);
  log_line("[ondara/room] " + spawned.error_text());
  return nullptr;
}

}  // namespace ondara
