#pragma once
// TrackAnalyzer::push_frames_with and push_captured_block_with: the analyser's
// per-frame loop with a companion (any type with `void frame(float left, float
// right)`) run inside it. The companion is copied into the loop and back, so
// its state stays in registers.
#include <algorithm>

#include "audio/analysis/track_analyzer.h"

namespace ondara {

// A companion that does nothing: the analyser on its own.
struct NoCompanion {
  void frame(float, float) {}
};

template <typename Companion>
void TrackAnalyzer::push_frames_with(const float* left, const float* right, size_t n,
                                     Companion& companion) {
  size_t done = 0;
  while (done < n) {
    // Up to the next block or window boundary, whichever comes first.
    const size_t run = std::min({n - done, kAnalysisBlock - block_frames,
                                 static_cast<size_t>(kAnalysisWindow - window.frames)});
    std::array<float, kAnalysisBlock> run_mid;
    accumulate_run(left + done, right + done, run, run_mid.data());
    // The filters run in a pass of their own over the run's mid signal, so
    // their state stays in registers.
    double vocal = block_vocal;
    VocalBiquad hp = highpass, lp = lowpass;
    Companion c = companion;
    for (size_t i = 0; i < run; ++i) {
      const double v = lp.run(hp.run(static_cast<double>(run_mid[i])));
      vocal += v * v;
      c.frame(left[done + i], right[done + i]);
    }
    companion = c;
    block_vocal = vocal;
    highpass = hp;
    lowpass = lp;
    block_frames += run;
    done += run;
    if (block_frames == kAnalysisBlock) end_block();
    if (window.frames == kAnalysisWindow) update();
  }
}

// push_captured_block() with a companion fed the same frames.
template <typename Companion>
void push_captured_block_with(TrackAnalyzer& analyzer, const SampleRing& left,
                              const SampleRing& right, bool stereo, size_t n,
                              Companion& companion) {
  n = std::min(n, ring_size(left));
  const size_t right_frames = stereo ? std::min(n, ring_size(right)) : 0;
  constexpr size_t kChunk = 256;
  float l[kChunk], r[kChunk];
  for (size_t first = 0; first < n; first += kChunk) {
    const size_t count = std::min(kChunk, n - first);
    ring_copy_out(left, first, count, l);
    // Frames the right ring lacks (or a mono input) repeat the left.
    const size_t from_right = first < right_frames ? std::min(count, right_frames - first) : 0;
    ring_copy_out(right, first, from_right, r);
    std::copy(l + from_right, l + count, r + from_right);
    analyzer.push_frames_with(l, r, count, companion);
  }
}

}  // namespace ondara
