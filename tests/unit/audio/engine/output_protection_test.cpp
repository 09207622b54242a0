// The guard and the limiter as the block driver chains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio/engine/loud_guard.h"
#include "audio/engine/peak_limiter.h"
#include "audio/engine/sliding_extreme.h"

namespace ondara {
namespace {

// The guard delays by its 5 ms lookahead (240 frames at 48 kHz); the limiter
// by its 1.5 ms lookahead (144 sub-samples = 72 frames) plus its two 16-tap
// oversampling filters (7 frames together).
TEST(OutputProtection, ImpulseLatencyOfGuardAndLimiter) {
  struct Case {
    float rate;
    size_t latency;
  };
  for (Case c :
       {Case{48000, 240 + 72 + 7}, Case{44100, 220 + 66 + 7}, Case{96000, 480 + 144 + 7}}) {
    SCOPED_TRACE(c.rate);
    LoudGuard guard;
    PeakLimiter limiter;
    guard.prepare(c.rate);
    limiter.prepare(2.0f * c.rate);
    limiter.clear_filters();
    const size_t at = 1000;
    std::vector<float> left(at + 2000), right(at + 2000);
    for (size_t i = 0; i < left.size(); ++i) {
      auto [gl, gr] = guard.process(i == at ? 0.5f : 0.0f, 0.0f);
      std::tie(left[i], right[i]) = limiter.process(gl, gr);
    }
    const auto loudest = std::max_element(
        left.begin(), left.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(size_t(loudest - left.begin()), at + c.latency);
    EXPECT_NEAR(*loudest, 0.5 * 0.9027, 0.001);  // the centre tap of the filter pair
    EXPECT_EQ(*std::max_element(right.begin(), right.end()), 0.0f);
  }
}

// The running extreme gives exactly what scanning the window gives.
TEST(OutputProtection, RunningExtremeMatchesAFullScan) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (size_t window : {1u, 2u, 8u, 144u}) {
    SCOPED_TRACE(window);
    SlidingMax running_max;
    SlidingMin running_min;
    running_max.reset(window);
    running_min.reset(window);
    std::vector<float> seen;
    for (int i = 0; i < 3000; ++i) {
      // Runs of equal values and steady falls and rises as well as noise.
      const float v = i % 500 < 100 ? 0.25f : i % 500 < 200 ? float(i % 500) : d(rng);
      seen.push_back(v);
      const auto first = seen.end() - std::min(seen.size(), window);
      ASSERT_EQ(running_max.push(v), *std::max_element(first, seen.end())) << i;
      ASSERT_EQ(running_min.push(v), *std::min_element(first, seen.end())) << i;
    }
  }
}

// A window that skipped values and was then rebuilt from the last `window`
// of them answers exactly as one that saw every value, NaN included (whose
// answers depend on where the window's blocks begin).
TEST(OutputProtection, RebuiltRunningExtremeMatchesOneThatSawEverything) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t window : {1u, 2u, 8u, 144u}) {
    SCOPED_TRACE(window);
    SlidingMax reference, rebuilt;
    reference.reset(window);
    rebuilt.reset(window);
    std::vector<float> seen;
    for (int i = 0; i < 4000; ++i) {
      const float v = i % 97 == 0 ? nan : d(rng);
      seen.push_back(v);
      const float want = reference.push(v);
      // Stretches of 1 to 300 values go unseen, then the window is rebuilt.
      if (i % 400 >= 100 && i % 400 < 100 + (i / 400) * 33 % 301) {
        rebuilt.skip(1);
        continue;
      }
      if (i % 400 == 100 + (i / 400) * 33 % 301 && i >= int(window)) {
        const size_t oldest = seen.size() - 1 - window;
        rebuilt.assign_window([&](size_t k) { return seen[oldest + k]; });
      }
      const float got = rebuilt.push(v);
      ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << i;
    }
  }
}

// Runs of one value counted in at once leave the window exactly as pushing
// them one by one: runs of every length across block edges, of values that
// settle the window's suffixes (1, 0.25) and of ones that do not (NaN, an
// infinity the identity beats), each followed by ordinary pushes.
template <typename Window>
void expect_repeated_runs_match_single_pushes() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {1.0f, 0.25f, std::numeric_limits<float>::quiet_NaN(), inf, -inf};
  for (size_t window : {1u, 8u, 240u}) {
    SCOPED_TRACE(window);
    Window single, repeated;
    single.reset(window);
    repeated.reset(window);
    for (int round = 0; round < 60; ++round) {
      const float v = values[round % 5];
      const size_t n = 1 + (static_cast<size_t>(round) * 37) % 520;
      for (size_t k = 0; k < n; ++k) single.push(v);
      repeated.push_repeated(v, n);
      ASSERT_EQ(std::bit_cast<uint32_t>(repeated.extreme()),
                std::bit_cast<uint32_t>(single.extreme()))
          << round;
      for (int k = 0; k < 50; ++k) {
        const float x = d(rng);
        ASSERT_EQ(std::bit_cast<uint32_t>(repeated.push(x)),
                  std::bit_cast<uint32_t>(single.push(x)))
            << round << " " << k;
      }
    }
  }
}

TEST(OutputProtection, RepeatedRunsMatchSinglePushes) {
  expect_repeated_runs_match_single_pushes<SlidingMax>();
  expect_repeated_runs_match_single_pushes<SlidingMin>();
}

}  // namespace
}  // namespace ondara
