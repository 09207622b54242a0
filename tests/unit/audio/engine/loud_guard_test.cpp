/*
 * Feeds steady tones, sudden bursts and broken samples through the loudness guard and checks the
 * gain it applies. The guard learns the programme's power for 0.3 s, then turns down whatever
 * exceeds that power times a headroom, using a short delay line so that the gain can fall before a
 * burst comes out. One helper pushes samples through frame by frame and records the gain after
 * each, and the tests compare that trace with levels worked out by hand. The state lives in the
 * guard object, so a test can learn a programme in one run and disturb it in the next.
 */
#include "audio/engine/loud_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>
#include <vector>

#include "output_protection_support.h"
#include "support/alloc_counter.h"
#include "support/signal.h"

namespace ondara {
namespace {

// Tests that never call prepare() rely on a fresh guard already having its 48 kHz lengths: 240
// frames of delay and 14400 of learning.
constexpr double kRate = 48000.0;

struct Run {
  std::vector<float> l, r, gains;
};

// The guard is taken by reference and keeps its delay line and learned level between calls. The
// loop follows the length of l, so r must be at least as long.
Run run(LoudGuard& guard, const std::vector<float>& l, const std::vector<float>& r) {
  Run out;
  for (size_t i = 0; i < l.size(); ++i) {
    auto [a, b] = guard.process(l[i], r[i]);
    out.l.push_back(a);
    out.r.push_back(b);
    out.gains.push_back(guard.gain);
  }
  return out;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LoudGuard, LengthsFollowTheRate) {
  struct Case {
    float rate;
    uint64_t lookahead, learn_len;
  };
  // The lookahead is 5 ms and learning 0.3 s, both rounded down: 44100 Hz gives 220.5, hence 220.
  // At 1000 Hz the 5 frames are raised to the minimum of 8, and rates of 0, -5 and 1 fall back to
  // the 48 kHz lengths.
  for (Case c : {Case{48000, 240, 14400}, Case{44100, 220, 13230}, Case{1000, 8, 300},
                 Case{0, 240, 14400}, Case{-5, 240, 14400}, Case{1, 240, 14400}}) {
    SCOPED_TRACE(c.rate);
    LoudGuard guard;
    guard.prepare(c.rate);
    EXPECT_EQ(guard.lookahead, c.lookahead);
    EXPECT_EQ(guard.delay_l.size(), c.lookahead);
    EXPECT_EQ(guard.gain_history.size(), c.lookahead);
    EXPECT_EQ(guard.learn_len, c.learn_len);
    EXPECT_EQ(guard.learn_left, c.learn_len);
  }
}

// Programme at a steady level: the guard only delays it.
TEST(LoudGuard, SteadyProgrammeIsOnlyDelayed) {
  LoudGuard guard;
  const auto x = test::sine(1000, kRate, 96000, 0.1);
  const auto out = run(guard, x, x);
  EXPECT_EQ(*std::min_element(out.gains.begin(), out.gains.end()), 1.0f);
  // Equality is exact because a gain of 1.0 changes no bits. The first 240 outputs come from the
  // initially filled delay line and are skipped.
  for (size_t i = 240; i < x.size(); ++i) ASSERT_EQ(out.l[i], x[i - 240]) << i;
  EXPECT_EQ(guard.block_min_gain, 1.0f);
}

// After learning a programme level P, a burst is turned down only by what
// exceeds P·headroom: +20 dB over the +15 dB default headroom loses 5 dB,
// +40 dB stops at the −24 dB floor. While learning or switched off the guard
// turns nothing down.
TEST(LoudGuard, SuddenBurstIsTurnedDownToTheHeadroom) {
  struct Case {
    const char* what;
    double burst_db;
    size_t learn_frames;
    bool enabled;
    double expected_gain, tolerance_db;
  };
  // Gains are amplitudes, the headroom a power ratio: 15 dB is 31.62 and a 20 dB burst is 100, so
  // the gain is √(31.62 / 100) = 0.562, or -5 dB. The 40 dB burst would need -25 dB and stops at
  // -24 dB, 0.0631. With 4800 learning frames the burst ends at frame 9600, still inside the 14400
  // of the learning period.
  const Case cases[] = {
      {"+20 dB after learning", 20, 48000, true, std::sqrt(31.622776 / 100.0), 0.3},
      {"+40 dB after learning", 40, 48000, true, 0.0630957, 0.001},
      {"+20 dB while learning", 20, 4800, true, 1.0, 0.0},
      {"+20 dB switched off", 20, 48000, false, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoudGuard guard;
    guard.enabled = c.enabled;
    const double a = 0.02;
    const auto quiet = test::sine(1000, kRate, c.learn_frames, a);
    const auto loud = test::sine(1000, kRate, 4800, a * test::from_db(c.burst_db));
    const auto x = concat(quiet, loud);
    const auto out = run(guard, x, x);

    const float lowest = *std::min_element(out.gains.begin(), out.gains.end());
    EXPECT_NEAR(test::to_db(lowest), test::to_db(c.expected_gain), c.tolerance_db + 1e-6);
    EXPECT_GE(lowest, guard.gain_floor);
    EXPECT_EQ(guard.block_min_gain, lowest);
    if (c.expected_gain < 1.0) {
      // The lookahead: the first loud samples to leave the delay line are
      // already turned down by more than 2 dB.
      EXPECT_LT(out.gains[c.learn_frames + 240], test::from_db(-2.0));
      // Held output level: the burst times the gain.
      const std::span<const float> held(out.l.data() + c.learn_frames + 1440, 2400);
      // The output lags the input by 240 frames, so the input window starts 240 earlier to cover
      // the same samples. Starting 1440 frames into the burst leaves the gain time to settle, and
      // 2400 frames hold 50 whole periods of the tone.
      const std::span<const float> held_in(x.data() + c.learn_frames + 1440 - 240, 2400);
      EXPECT_NEAR(test::to_db(test::rms(held) / test::rms(held_in)), test::to_db(c.expected_gain),
                  c.tolerance_db + 0.05);
    }
  }
}

TEST(LoudGuard, ConfigureSetsHeadroomAndDescribesIt) {
  struct Case {
    bool on;
    float strength;
    float headroom;
    const char* line;
  };
  // The headroom follows 18 - 12 · strength in dB with the strength held to 0..1: 0.25 gives 15
  // dB, 1.5 acts as 1 and gives 6 dB, and -2 acts as 0 and gives 18 dB. The text still prints the
  // strength as passed in.
  const Case cases[] = {
      {true, 1.5f, 3.9810717f,
       "[ondara/guard] on at strength 1.50: acts 6 dB over the program level"},
      {false, 0.5f, 15.848932f,
       "[ondara/guard] off at strength 0.50: acts 12 dB over the program level"},
      {true, 0.25f, 31.622776f,
       "[ondara/guard] on at strength 0.25: acts 15 dB over the program level"},
      {true, -2.0f, 63.095734f,
       "[ondara/guard] on at strength -2.00: acts 18 dB over the program level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LoudGuard guard;
    // An arbitrary marker value: any restart of learning by configure() would overwrite it.
    guard.learn_left = 7;
    EXPECT_EQ(guard.configure(c.on, c.strength), c.line);
    EXPECT_EQ(guard.enabled, c.on);
    EXPECT_NEAR(guard.headroom, c.headroom, c.headroom * 1e-6);
    EXPECT_EQ(guard.learn_left, 7u);  // no new learning period
  }
}

TEST(LoudGuard, NonFiniteNeverLeavesAndBrokenStateStartsAfresh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  const auto sine = test::sine(1000, kRate, 24000, 0.1);
  struct Case {
    const char* what;
    float l, r;
    bool restarts;
  };
  // NaN and infinity can be recognised on arrival and leave the learned state intact. The largest
  // finite float passes such a test, but its square is beyond float range, so here the guard has
  // to start over.
  for (Case c : {Case{"nan", nan, 0.1f, false}, Case{"inf", 0.1f, inf, false},
                 Case{"largest finite", huge, huge, true}}) {
    SCOPED_TRACE(c.what);
    LoudGuard guard;
    run(guard, sine, sine);
    // 24000 frames outlast the 14400 of learning. Only from zero can a later nonzero count mean a
    // restart.
    ASSERT_EQ(guard.learn_left, 0u);
    const auto out = run(guard, std::vector<float>(100, c.l), std::vector<float>(100, c.r));
    for (size_t i = 0; i < out.l.size(); ++i)
      ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    EXPECT_TRUE(std::isfinite(guard.power) && std::isfinite(guard.program_level));
    // A guard whose state broke learns the programme again.
    EXPECT_EQ(guard.learn_left > 0, c.restarts);
  }
}

TEST(LoudGuard, ProcessingDoesNotAllocate) {
  LoudGuard guard;
  const auto x = test::sine(1000, kRate, 256, 0.5);
  // Opened only after the guard and the signal exist, so their own buffers are not counted.
  test::AllocationScope scope;
  for (float v : x) guard.process(v, -v);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(LoudGuard, BlocksMatchFrameByFrame) { test::expect_blocks_match_frames<LoudGuard>(); }

// At a lookahead of 240 and of 8; the broken state starts a new learning
// period.
TEST(LoudGuard, HeldGainInBlocksMatchesFrameByFrame) {
  for (const double rate : {48000.0, 1000.0}) {
    SCOPED_TRACE(rate);
    test::expect_held_gain_matches_frames<LoudGuard>(
        rate, [rate](LoudGuard& g) { g.prepare(float(rate)); });
  }
}

}  // namespace
}  // namespace ondara
