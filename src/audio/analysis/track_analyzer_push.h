#pragma once
// TrackAnalyzer::push_frames_with and push_captured_block_with: the analyser's
// per-frame loop with a companion (any type with `void frame(float left, float
// right)`) run inside it. The companion is copied into the loop and back, so
// its state stays in registers.
#include <algorithm>

#include "audio/analysis/track_analyzer.h"
#include "util/vector_types.h"

namespace ondara {

// The vocal band-pass over n mid samples: vocal + Σ lp(hp(x))², in order.
// The two sections run as the lanes of one double pair, the low-pass three
// samples behind the high-pass (a shorter lag would put both sections'
// arithmetic on one chain); each lane's arithmetic is exactly the section's
// own. `each(i)` runs once per sample, in order, inside the loop.
template <typename Each>
[[gnu::always_inline]] inline double run_vocal_filters(VocalBiquad& hp, VocalBiquad& lp,
                                                       const float* x, size_t n, double vocal,
                                                       Each each) {
  constexpr size_t kLag = 3;
  if (n <= kLag) {
    for (size_t i = 0; i < n; ++i) {
      const double v = lp.run(hp.run(static_cast<double>(x[i])));
      vocal += v * v;
      each(i);
    }
    return vocal;
  }
  // High-pass outputs waiting for the low-pass, oldest first.
  double q0 = hp.run(static_cast<double>(x[0]));
  each(0);
  double q1 = hp.run(static_cast<double>(x[1]));
  each(1);
  double q2 = hp.run(static_cast<double>(x[2]));
  each(2);
  const Double2 b0 = {hp.b0, lp.b0}, b1 = {hp.b1, lp.b1}, b2 = {hp.b2, lp.b2};
  const Double2 a1 = {hp.a1, lp.a1}, a2 = {hp.a2, lp.a2};
  Double2 x1 = {hp.x1, lp.x1}, x2 = {hp.x2, lp.x2}, y1 = {hp.y1, lp.y1}, y2 = {hp.y2, lp.y2};
  for (size_t i = kLag; i < n; ++i) {
    const Double2 in = {static_cast<double>(x[i]), q0};
    const Double2 y = (b0 * in + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    vocal += y[1] * y[1];
    q0 = q1;
    q1 = q2;
    q2 = y[0];
    each(i);
  }
  const auto store = [&](VocalBiquad& q, int lane) {
    q.x1 = x1[lane];
    q.x2 = x2[lane];
    q.y1 = y1[lane];
    q.y2 = y2[lane];
  };
  store(hp, 0);
  store(lp, 1);
  for (const double h : {q0, q1, q2}) {
    const double v = lp.run(h);
    vocal += v * v;
  }
  return vocal;
}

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
    Companion c = companion;
    block_vocal = run_vocal_filters(highpass, lowpass, run_mid.data(), run, block_vocal,
                                    [&](size_t i) { c.frame(left[done + i], right[done + i]); });
    companion = c;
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
