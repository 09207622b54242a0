#pragma once
// Measurements shared by the guard and limiter tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "audio/engine/peak_limiter.h"
#include "support/alloc_counter.h"
#include "support/signal.h"

namespace ondara::test {

// Largest absolute value of the band-limited signal between its samples,
// found by 8× windowed-sinc interpolation (32 samples each side). Meaningful
// away from the span's first and last 32 samples.
inline double true_peak(std::span<const float> x) {
  constexpr int kHalf = 32, kOver = 8;
  double best = 0.0;
  for (size_t n = kHalf; n + kHalf < x.size(); ++n) {
    for (int p = 0; p < kOver; ++p) {
      const double frac = double(p) / kOver;
      double sum = 0.0;
      for (int k = -kHalf + 1; k <= kHalf; ++k) {
        const double t = double(k) - frac;
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        const double w =
            0.42 + 0.5 * std::cos(kPi * t / kHalf) + 0.08 * std::cos(2 * kPi * t / kHalf);
        sum += x[n + k] * sinc * w;
      }
      best = std::max(best, std::fabs(sum));
    }
  }
  return best;
}

// A stage run over blocks of uneven lengths gives exactly what it gives one
// frame at a time, through a burst, broken stretches that make it start
// afresh and the recovery, and the blocks allocate nothing.
template <typename Stage>
void expect_blocks_match_frames() {
  std::vector<float> l = sine(1000, 48000.0, 9000, 0.3);
  std::vector<float> r = sine(700, 48000.0, 9000, 0.3);
  for (size_t i = 3000; i < 3600; ++i) l[i] *= 6.0f;
  for (size_t i = 5000; i < 5010; ++i) r[i] = std::numeric_limits<float>::quiet_NaN();
  l[5005] = std::numeric_limits<float>::max();
  r[5006] = -std::numeric_limits<float>::max();
  // Full-scale values signed like the oversampling taps: the oversampled
  // signal overflows, and the limiter too must start afresh.
  for (size_t i = 0; i < 8; ++i)
    l[7007 - i] = std::copysign(std::numeric_limits<float>::max(), limiter_kernel()[2 * i]);
  Stage by_frame, by_block;
  std::vector<float> fl(l.size()), fr(r.size());
  for (size_t i = 0; i < l.size(); ++i) std::tie(fl[i], fr[i]) = by_frame.process(l[i], r[i]);
  const size_t lengths[] = {1, 256, 7, 100, 255, 64};
  AllocationScope scope;
  for (size_t i = 0, k = 0; i < l.size(); ++k) {
    const size_t n = std::min(lengths[k % std::size(lengths)], l.size() - i);
    by_block.process_block(l.data() + i, r.data() + i, n);
    i += n;
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(fl, l);
  EXPECT_EQ(fr, r);
  EXPECT_EQ(by_frame.gain, by_block.gain);
  if constexpr (requires { by_frame.min_gain; })
    EXPECT_EQ(by_frame.min_gain, by_block.min_gain);
  else
    EXPECT_EQ(by_frame.block_min_gain, by_block.block_min_gain);
}

// Blocks take shorter paths while a stage's gain holds (at 1, or where it
// settled below 1 after a burst); through learning, bursts, the settled gain
// and a broken state that starts afresh, blocks of uneven lengths mixed with
// single frames must still give exactly what frames give. `prepare` readies a
// stage for `rate`.
template <typename Stage, typename Prepare>
void expect_held_gain_matches_frames(double rate, Prepare prepare) {
  const auto seconds = [rate](double s) { return size_t(s * rate); };
  const auto tone = [&](double s, double db) {
    return sine(rate / 48.0, rate, seconds(s), 0.3 * std::pow(10.0, db / 20.0));
  };
  std::vector<float> l;
  const auto add = [&l](const std::vector<float>& part) {
    l.insert(l.end(), part.begin(), part.end());
  };
  add(tone(0.4, -12));
  add(tone(0.1, 13));
  const size_t settled = l.size() + seconds(5.0);
  add(tone(5.5, -12));
  add(tone(0.05, 18));
  add(tone(1.0, -12));
  l[l.size() - seconds(0.1)] = std::numeric_limits<float>::max();
  std::vector<float> r(l.size());
  for (size_t i = 0; i < l.size(); ++i) r[i] = -0.5f * l[i];

  Stage by_frame, by_block;
  prepare(by_frame);
  prepare(by_block);
  std::vector<float> fl(l.size()), fr(r.size()), held;
  for (size_t i = 0; i < l.size(); ++i) {
    std::tie(fl[i], fr[i]) = by_frame.process(l[i], r[i]);
    if (i >= settled && i < settled + seconds(0.4)) held.push_back(by_frame.gain);
  }
  // The case that matters: a gain that settled below 1 and holds there.
  ASSERT_LT(held.front(), 1.0f);
  EXPECT_EQ(*std::min_element(held.begin(), held.end()), held.front());
  EXPECT_EQ(*std::max_element(held.begin(), held.end()), held.front());

  const size_t lengths[] = {1, 256, 7, 100, 255, 64, 4096};
  AllocationScope scope;
  for (size_t i = 0, k = 0; i < l.size(); ++k) {
    const size_t n = std::min(lengths[k % std::size(lengths)], l.size() - i);
    if (n == 1)
      std::tie(l[i], r[i]) = by_block.process(l[i], r[i]);
    else
      by_block.process_block(l.data() + i, r.data() + i, n);
    i += n;
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(fl, l);
  EXPECT_EQ(fr, r);
  EXPECT_EQ(by_frame.gain, by_block.gain);
  if constexpr (requires { by_frame.min_gain; })
    EXPECT_EQ(by_frame.min_gain, by_block.min_gain);
  else
    EXPECT_EQ(by_frame.block_min_gain, by_block.block_min_gain);
}

}  // namespace ondara::test
