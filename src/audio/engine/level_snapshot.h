#pragma once
// Output meters: every device frame feeds an accumulator; every 512 frames a
// new AudioLevels snapshot is published in the engine state.
#include <array>
#include <string_view>

#include "audio/engine/engine_state.h"
#include "util/json/writer.h"
#include "util/vector_types.h"

namespace ondara {

// The meters' sums and band recursions over a run of device frames, held in
// registers: made from the state, fed frame() by frame, then finish() writes
// them back. The track analyser's push_frames_with takes it as a companion.
// Engine mutex held throughout; a full snapshot is published on the way.
struct LevelSnapshotRun {
  static_assert(kLevelBands == 8, "the band recursions run as two lanes of four");
  EngineState* state;
  Float4 gain;  // (g, g, 1, 1): both samples divided at once
  Float4 coef_lo, coef_hi, s1_lo, s1_hi, s2_lo, s2_hi;
  Float4 sums;  // (Σl², Σr², 0, 0)
  uint64_t count, frames;

  LevelSnapshotRun(EngineState& s, float rate);
  void frame(float left, float right) {
    const Float4 lr = Float4{left, right, 0.0f, 0.0f} / gain;
    sums += lr * lr;
    if (count < kSnapshotFrames) {
      ++count;
      const float x = (lr[0] + lr[1]) / 2.0f;
      const Float4 lo = x + coef_lo * s1_lo - s2_lo;
      const Float4 hi = x + coef_hi * s1_hi - s2_hi;
      s2_lo = s1_lo;
      s2_hi = s1_hi;
      s1_lo = lo;
      s1_hi = hi;
    }
    if (++frames >= kSnapshotFrames) publish_and_restart();
  }
  void finish();

 private:
  void load();
  [[gnu::cold, gnu::noinline]] void publish_and_restart();
};

// Feeds n device frames in order (the values written to the device, after
// balance). `rate` is the device rate the bands are measured at. Nothing a
// snapshot reads (volume, meters, stage levels) may change between the
// frames. Engine mutex held.
void feed_level_snapshot_frames(EngineState& state, const float* left, const float* right, size_t n,
                                float rate);

// Writes the snapshot as one JSON object (the "audio-levels" payload and the
// levels command's answer): every finite number in its shortest form, a
// non-finite one as null.
void write_level_snapshot(const AudioLevels& levels, JsonOut& out);

// Writes `"key":[22 numbers]` as the next member of an open JSON object.
void write_stage_band_array(JsonOut& out, std::string_view key,
                            const std::array<float, kStageBands>& values);

}  // namespace ondara
