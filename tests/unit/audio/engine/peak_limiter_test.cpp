#include "audio/engine/peak_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "output_protection_support.h"
#include "support/alloc_counter.h"
#include "support/signal.h"

namespace ondara {
namespace {

constexpr double kLimiterRate = 48000.0;

struct Stereo {
  std::vector<float> l, r;
  std::vector<float> gains;  // limiter gain after each frame
};

Stereo run(PeakLimiter& lim, const std::vector<float>& l, const std::vector<float>& r) {
  Stereo out;
  for (size_t i = 0; i < l.size(); ++i) {
    auto [a, b] = lim.process(l[i], r[i]);
    out.l.push_back(a);
    out.r.push_back(b);
    out.gains.push_back(lim.gain);
  }
  return out;
}

TEST(PeakLimiter, LookaheadIsOneAndAHalfMillisecondsOfSubSamples) {
  struct Case {
    float rate2;
    uint64_t size;
  };
  for (Case c : {Case{96000, 144}, Case{88200, 132}, Case{0, 72}, Case{-96000, 72}, Case{1, 72},
                 Case{5000, 8}, Case{384000, 576}}) {
    SCOPED_TRACE(c.rate2);
    PeakLimiter lim;
    lim.prepare(c.rate2);
    EXPECT_EQ(lim.size, c.size);
    EXPECT_EQ(lim.delay_l.size(), c.size);
    EXPECT_EQ(lim.delay_r.size(), c.size);
  }
}

TEST(PeakLimiter, KernelIsTheNormalisedWindowedSinc) {
  const auto& h = limiter_kernel();
  double sum = 0.0;
  for (float v : h) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(h[0], -0.00241, 1e-5);
  EXPECT_NEAR(h[6], 0.13736, 1e-5);
  EXPECT_NEAR(h[7], 0.44723, 1e-5);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(h[i], h[15 - i]);
}

// A 0 dBFS sine comes out with its true peak held at the 0.985 ceiling. The
// limiter sees its own 2× estimate of the signal, and the decimation filter
// ripples by about ±0.1 dB, so mid frequencies may land within 1% of it.
TEST(PeakLimiter, FullScaleSineIsHeldAtTheCeiling) {
  struct Case {
    double freq, phase, tolerance;
  };
  for (Case c : {Case{1000, 0.0, 0.002}, Case{997, 0.3, 0.002}, Case{3000, 1.0, 0.01}}) {
    SCOPED_TRACE(c.freq);
    PeakLimiter lim;
    const auto x = test::sine(c.freq, kLimiterRate, 24000, 1.0, c.phase);
    const auto out = run(lim, x, x);
    // Settled after 50 ms.
    const std::span<const float> tail(out.l.data() + 2400, out.l.size() - 2400);
    EXPECT_NEAR(test::true_peak(tail), 0.985, 0.985 * c.tolerance);
    EXPECT_NEAR(lim.min_gain, 0.985, 0.985 * c.tolerance);
    EXPECT_NEAR(test::to_db(lim.gain), test::to_db(0.985), 0.1);
  }
}

// Below the ceiling the limiter is transparent: gain exactly 1 and the level
// of every audible frequency kept.
TEST(PeakLimiter, SignalsBelowTheCeilingPassAtTheirLevel) {
  struct Case {
    double freq, tolerance_db;
  };
  for (Case c :
       {Case{100, 0.01}, Case{1000, 0.02}, Case{5000, 0.15}, Case{10000, 0.15}, Case{15000, 0.3}}) {
    SCOPED_TRACE(c.freq);
    PeakLimiter lim;
    const auto x = test::sine(c.freq, kLimiterRate, 9600, 0.5);
    const auto out = run(lim, x, x);
    EXPECT_EQ(lim.min_gain, 1.0f);
    const size_t settled = 480;
    const std::span<const float> in(x.data() + settled, x.size() - settled);
    const std::span<const float> y(out.l.data() + settled, out.l.size() - settled);
    EXPECT_NEAR(test::to_db(test::gain_at(in, y, c.freq, kLimiterRate)), 0.0, c.tolerance_db);
  }
}

TEST(PeakLimiter, SilenceStaysSilent) {
  PeakLimiter lim;
  const std::vector<float> zeros(4800, 0.0f);
  const auto out = run(lim, zeros, zeros);
  EXPECT_EQ(out.l, zeros);
  EXPECT_EQ(out.r, zeros);
  EXPECT_EQ(lim.gain, 1.0f);
  EXPECT_EQ(lim.min_gain, 1.0f);
}

// One gain for both channels: a loud left channel turns the quiet right one
// down by the same amount, keeping the stereo image.
TEST(PeakLimiter, BothChannelsShareOneGain) {
  PeakLimiter lim;
  const auto loud = test::sine(1000, kLimiterRate, 9600, 2.0);
  const auto quiet = test::sine(1000, kLimiterRate, 9600, 0.25);
  const auto out = run(lim, loud, quiet);
  const std::span<const float> l(out.l.data() + 4800, 4800), r(out.r.data() + 4800, 4800);
  EXPECT_NEAR(test::rms(l) / test::rms(r), 8.0, 0.01);
  EXPECT_NEAR(test::true_peak(l), 0.985, 0.01);
}

TEST(PeakLimiter, GainRecoversWithTheReleaseAfterABurst) {
  PeakLimiter lim;
  auto x = test::sine(1000, kLimiterRate, 4800, 2.0);
  x.resize(4800 + 48000, 0.0f);
  const auto out = run(lim, x, x);
  // Every sub-sample of the burst has left the lookahead after 72 frames.
  const size_t quiet_from = 4800 + 80;
  const float low = out.gains[quiet_from];
  EXPECT_NEAR(low, 0.985f / 2.0f, 0.02);
  // 120 ms later (5760 frames) the remaining distance to 1 is about 1/e.
  const double remaining = (1.0 - out.gains[quiet_from + 5760]) / (1.0 - low);
  EXPECT_NEAR(remaining, std::exp(-1.0), 0.02);
  EXPECT_GT(out.gains.back(), 0.999f);
}

TEST(PeakLimiter, NonFiniteNeverLeavesAndBrokenStateStartsAfresh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  const auto sine = test::sine(1000, kLimiterRate, 2400, 0.5);
  struct Case {
    const char* what;
    float l, r;
  };
  for (Case c : {Case{"nan", nan, 0.1f}, Case{"inf", 0.2f, inf}, Case{"-inf", -inf, -inf},
                 Case{"largest finite", huge, -huge}}) {
    SCOPED_TRACE(c.what);
    PeakLimiter lim;
    run(lim, sine, sine);
    std::vector<float> l(300, c.l), r(300, c.r);
    l.insert(l.end(), sine.begin(), sine.end());
    r.insert(r.end(), sine.begin(), sine.end());
    const auto out = run(lim, l, r);
    for (size_t i = 0; i < out.l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
      ASSERT_TRUE(std::isfinite(out.gains[i])) << i;
    }
    // Afterwards the sine passes again at full level.
    EXPECT_EQ(lim.gain, 1.0f);
    EXPECT_NEAR(test::peak(std::span<const float>(out.l).last(480)), 0.5, 0.01);
  }
}

TEST(PeakLimiter, ProcessingDoesNotAllocate) {
  PeakLimiter lim;
  const auto x = test::sine(1000, kLimiterRate, 256, 1.5);
  test::AllocationScope scope;
  for (float v : x) lim.process(v, -v);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(PeakLimiter, BlocksMatchFrameByFrame) { test::expect_blocks_match_frames<PeakLimiter>(); }

// At delays of 144 and of 8 sub-samples (shorter than a block's run).
TEST(PeakLimiter, HeldGainInBlocksMatchesFrameByFrame) {
  for (const double rate : {48000.0, 1000.0}) {
    SCOPED_TRACE(rate);
    test::expect_held_gain_matches_frames<PeakLimiter>(
        rate, [rate](PeakLimiter& p) { p.prepare(float(2.0 * rate)); });
  }
}

}  // namespace
}  // namespace ondara
