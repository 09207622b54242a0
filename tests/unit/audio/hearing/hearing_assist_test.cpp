// The hearing assist measured with steady tones: which band lifts which
// frequencies, where the knee sits, how steeply the lift grows, how far it may
// go, where the ceilings hold a band, and how fast the lift comes back.
#include "audio/hearing/hearing_assist.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/signal.h"

namespace ondara {
namespace {

using test::amplitude_at;
using test::from_db;
using test::sine;
using test::to_db;

constexpr double kRate = 48000.0;
constexpr double kLowTone = 30.0;
constexpr double kMidTone = 900.0;
constexpr double kHighTone = 12000.0;

HearingAssist make_assist(const HearingAssistSettings& settings) {
  HearingAssist assist;
  assist.configure(settings, static_cast<float>(kRate));
  return assist;
}

// Gain settings that lift only band `k` by `db`.
std::vector<float> only_band(int k, float db) {
  std::vector<float> gains(3, 0.0f);
  gains[static_cast<size_t>(k)] = db;
  return gains;
}

std::vector<float> run(HearingAssist& assist, const std::vector<float>& x, int channel = 0) {
  std::vector<float> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) y[n] = assist.process(x[n] * assist.pre_gain, channel);
  return y;
}

// Steady-state change of a tone's level through the assist, in dB: 1.5 s of
// the tone, the last 0.5 s measured.
double lift_db(HearingAssist& assist, double freq, double level_dbfs) {
  const size_t frames = static_cast<size_t>(1.5 * kRate);
  const size_t tail = static_cast<size_t>(0.5 * kRate);
  const std::vector<float> x = sine(freq, kRate, frames, from_db(level_dbfs));
  const std::vector<float> y = run(assist, x);
  const std::span<const float> xs(x.end() - tail, x.end());
  const std::span<const float> ys(y.end() - tail, y.end());
  return to_db(amplitude_at(ys, freq, kRate) / amplitude_at(xs, freq, kRate));
}

TEST(HearingAssist, StaysOffWithoutLiftOrCeilingAndPassesUnchangedWhenNothingIsBelowTheKnees) {
  EXPECT_FALSE(make_assist({.gains_db = {0.04f, 0.0f, 0.0f}, .enabled = true}).enabled);
  EXPECT_FALSE(make_assist({.gains_db = {12.0f, 0.0f, 0.0f}, .enabled = false}).enabled);
  HearingAssist limiter_only = make_assist(
      {.gains_db = {0, 0, 0}, .enabled = true, .mpo_db = std::vector<float>{0, -20, 5}});
  EXPECT_TRUE(limiter_only.enabled);

  // A loud programme sits above every knee and below every ceiling: the bands
  // sum back to the input.
  HearingAssist assist = make_assist({.gains_db = {10, 10, 10}, .enabled = true});
  std::vector<float> x = sine(440.0, kRate, 48000, 0.5);
  const std::vector<float> more = sine(3100.0, kRate, 48000, 0.3);
  for (size_t n = 0; n < x.size(); ++n) x[n] += more[n];
  const std::vector<float> y = run(assist, x);
  // After the envelopes have risen from zero. A 32-bit one-pole smoother
  // stalls within about 6e-5 of its target, hence the tolerance.
  double worst = 0.0;
  for (size_t n = 36000; n < x.size(); ++n) worst = std::max(worst, std::fabs(double(y[n] - x[n])));
  EXPECT_LT(worst, 1e-4);
}

TEST(HearingAssist, EachBandLiftsItsOwnRegion) {
  // A quiet tone (−45 dBFS, far under a −20 dB knee) lifted by 14 dB in one
  // band. The one-pole splits overlap: a band carries 80…99 % of a tone in its
  // own region.
  struct Case {
    int band;
    double own_tone;
    double far_tone;
  } cases[] = {{0, kLowTone, kHighTone}, {1, kMidTone, kLowTone}, {2, kHighTone, kLowTone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    HearingAssist assist =
        make_assist({.gains_db = only_band(c.band, 14.0f), .enabled = true, .knee_db = -20.0f});
    EXPECT_GT(lift_db(assist, c.own_tone, -45.0), 11.0);
    EXPECT_LT(lift_db(assist, c.far_tone, -45.0), 2.5);
  }
}

TEST(HearingAssist, KneeSetsWhereTheLiftStartsAndSlopeHowFastItGrows) {
  for (const double tone : {kLowTone, kHighTone}) {
    const int band = tone == kLowTone ? 0 : 2;
    SCOPED_TRACE(tone);
    // Far above the −30 dB knee: untouched. Below it: lifted.
    HearingAssist assist = make_assist({.gains_db = only_band(band, 25.0f),
                                        .enabled = true,
                                        .pre_gain_db = 0.0f,
                                        .knee_db = -30.0f});
    EXPECT_NEAR(lift_db(assist, tone, -22.0), 0.0, 0.05);
    EXPECT_GT(lift_db(assist, tone, -36.0), 2.0);

    for (const float slope : {0.3f, 0.6f, 0.85f}) {
      SCOPED_TRACE(slope);
      HearingAssist sloped = make_assist({.gains_db = only_band(band, 25.0f),
                                          .enabled = true,
                                          .pre_gain_db = 0.0f,
                                          .slopes = std::vector<float>{slope, slope, slope},
                                          .knee_db = -20.0f});
      // Each dB the input falls under the knee adds `slope` dB of lift.
      const double at_35 = lift_db(sloped, tone, -35.0);
      const double at_45 = lift_db(sloped, tone, -45.0);
      EXPECT_NEAR((at_45 - at_35) / 10.0, slope, 0.06);
    }

    // Raising the knee by 10 dB adds slope·10 dB of lift at a fixed level.
    HearingAssist lower = make_assist({.gains_db = only_band(band, 25.0f),
                                       .enabled = true,
                                       .pre_gain_db = 0.0f,
                                       .knees_db = std::vector<float>{-35.0f, -35.0f, -35.0f}});
    HearingAssist higher = make_assist({.gains_db = only_band(band, 25.0f),
                                        .enabled = true,
                                        .pre_gain_db = 0.0f,
                                        .knees_db = std::vector<float>{-25.0f, -25.0f, -25.0f}});
    EXPECT_NEAR(lift_db(higher, tone, -45.0) - lift_db(lower, tone, -45.0), 6.0, 0.6);
  }
}

TEST(HearingAssist, LiftIsCappedAndFadesOutAtTheFloor) {
  // −48 and −52 dBFS sit far below the −20 dB knee, where the slope alone
  // would ask for more than the cap: the lift stops growing. The low band
  // carries almost all of a 50 Hz tone, so there the lift is the asked gain.
  struct Case {
    const char* name;
    HearingAssistSettings settings;
    double expect_db;
  } cases[] = {
      {"asked gain", {.gains_db = {8, 0, 8}, .enabled = true, .knee_db = -20.0f}, 8.0},
      {"14 dB cap", {.gains_db = {30, 0, 30}, .enabled = true, .knee_db = -20.0f}, 14.0},
      {"25 dB cap with a pre-gain",
       {.gains_db = {30, 0, 30},
        .enabled = true,
        .pre_gain_db = 0.0f,
        .slopes = std::vector<float>{0.85f, 0.85f, 0.85f},
        .knee_db = -20.0f},
       25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HearingAssist low = make_assist(c.settings);
    EXPECT_NEAR(lift_db(low, kLowTone, -52.0), c.expect_db, 0.5);
    EXPECT_NEAR(lift_db(low, kLowTone, -48.0), c.expect_db, 0.5);
  }
  // The high band carries less of a 12 kHz tone, so it is tested above the
  // floor's fade-in with a steep slope: the lift no longer grows.
  HearingAssist high = make_assist({.gains_db = {0, 0, 14},
                                    .enabled = true,
                                    .slopes = std::vector<float>{0.85f, 0.85f, 0.85f},
                                    .knee_db = -20.0f});
  const double at_46 = lift_db(high, kHighTone, -46.0);
  EXPECT_GT(at_46, 11.0);
  EXPECT_NEAR(lift_db(high, kHighTone, -42.0), at_46, 0.2);

  // Under the −60 dB floor nothing is lifted.
  for (const double tone : {kLowTone, kHighTone}) {
    HearingAssist assist = make_assist({.gains_db = {14, 14, 14}, .enabled = true});
    EXPECT_NEAR(lift_db(assist, tone, -66.0), 0.0, 0.05) << tone;
  }
}

// Envelope of a signal's last half second in dBFS, read with the ballistics
// the assist uses for its bands (10 ms attack, 150 ms release).
double envelope_dbfs(const std::vector<float>& y) {
  const float attack = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * kRate)));
  const float release = static_cast<float>(1.0 - std::exp(-1.0 / (0.150 * kRate)));
  float env = 0.0f;
  double sum = 0.0;
  const size_t tail = static_cast<size_t>(0.5 * kRate);
  for (size_t n = 0; n < y.size(); ++n) {
    const float a = std::fabs(y[n]);
    env += (a - env) * (a > env ? attack : release);
    if (n >= y.size() - tail) sum += env;
  }
  return to_db(sum / double(tail));
}

TEST(HearingAssist, CeilingHoldsALoudBandByAtMostTwelveDecibels) {
  // Only the low band has a −20 dBFS ceiling; a 30 Hz tone lies in it. The
  // ceiling acts on the band's envelope, which ripples at such a low
  // frequency, so the hold is measured within 1.2 dB.
  struct Case {
    double level_dbfs;
    double expect_change_db;
    double tolerance_db;
  } cases[] = {{-30.0, 0.0, 0.1}, {-14.0, -6.0, 1.2}, {-4.0, -12.0, 1.2}, {2.0, -12.0, 1.2}};
  double deepest_cut = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level_dbfs);
    HearingAssist assist = make_assist(
        {.gains_db = {0, 0, 0}, .enabled = true, .mpo_db = std::vector<float>{-20, 0, 0}});
    const std::vector<float> x =
        sine(kLowTone, kRate, static_cast<size_t>(1.5 * kRate), from_db(c.level_dbfs));
    const double change = envelope_dbfs(run(assist, x)) - envelope_dbfs(x);
    EXPECT_NEAR(change, c.expect_change_db, c.tolerance_db);
    EXPECT_GE(change, -12.0);
    if (c.level_dbfs == 2.0) {
      EXPECT_NEAR(change, deepest_cut, 0.2);
    }
    deepest_cut = change;
    // The high band has no ceiling.
    EXPECT_NEAR(lift_db(assist, kHighTone, c.level_dbfs), 0.0, 0.1);
  }
}

TEST(HearingAssist, ChannelsKeepTheirOwnEnvelopes) {
  HearingAssist assist = make_assist({.gains_db = {0, 0, 14}, .enabled = true, .knee_db = -20.0f});
  const std::vector<float> loud = sine(kHighTone, kRate, 48000, 0.5);
  const std::vector<float> quiet = sine(kHighTone, kRate, 48000, from_db(-45.0));
  std::vector<float> out_quiet(quiet.size());
  for (size_t n = 0; n < loud.size(); ++n) {
    assist.process(loud[n], 0);
    out_quiet[n] = assist.process(quiet[n], 1);
  }
  const std::span<const float> tail(out_quiet.end() - 24000, out_quiet.end());
  EXPECT_GT(to_db(amplitude_at(tail, kHighTone, kRate) / from_db(-45.0)), 11.0);
}

TEST(HearingAssist, BlockProcessingMatchesSampleBySampleExactly) {
  const HearingAssistSettings settings{.gains_db = {10, 14, 20},
                                       .enabled = true,
                                       .pre_gain_db = -3.0f,
                                       .mpo_db = std::vector<float>{-12, -18, -24},
                                       .knee_db = -25.0f};
  HearingAssist by_sample = make_assist(settings), by_block = make_assist(settings);
  // A level sweep from far under the floor to over the ceilings, and a length
  // that leaves partial stretches.
  const size_t frames = 4801;
  std::vector<float> left = sine(700.0, kRate, frames), right = sine(5100.0, kRate, frames);
  for (size_t n = 0; n < frames; ++n) {
    const float level = static_cast<float>(from_db(-80.0 + 80.0 * double(n) / frames));
    left[n] *= level;
    right[n] *= level;
  }
  std::vector<float> block_l = left, block_r = right;
  for (size_t start = 0; start < frames; start += 257)
    by_block.process_block(block_l.data() + start, block_r.data() + start,
                           std::min<size_t>(257, frames - start));
  for (size_t n = 0; n < frames; ++n) {
    ASSERT_EQ(by_sample.process(left[n] * by_sample.pre_gain, 0), block_l[n]) << n;
    ASSERT_EQ(by_sample.process(right[n] * by_sample.pre_gain, 1), block_r[n]) << n;
  }
}

// Time from the end of a loud burst until a quiet tone's lift has come back
// to half of its steady value (in dB).
double recovery_seconds(HearingAssist& assist) {
  const double steady = lift_db(assist, kHighTone, -45.0);
  const std::vector<float> burst = sine(kHighTone, kRate, 24000, from_db(-10.0));
  run(assist, burst);
  const size_t frames = static_cast<size_t>(4.0 * kRate);
  const std::vector<float> quiet = sine(kHighTone, kRate, frames, from_db(-45.0));
  const std::vector<float> out = run(assist, quiet);
  const size_t window = 96;  // 8 periods of the tone
  for (size_t start = 0; start + window <= out.size(); start += window) {
    const double level = test::peak(std::span<const float>(out).subspan(start, window));
    if (to_db(level / from_db(-45.0)) >= steady / 2.0) return double(start) / kRate;
  }
  return 1e9;
}

TEST(HearingAssist, ReleaseSettingSetsHowFastTheLiftReturns) {
  HearingAssist assist = make_assist({.gains_db = {0, 0, 14}, .enabled = true, .knee_db = -20.0f});
  assist.set_release(200.0f, static_cast<float>(kRate));
  const double fast = recovery_seconds(assist);
  assist.set_release(1000.0f, static_cast<float>(kRate));
  const double slow = recovery_seconds(assist);
  EXPECT_GT(fast, 0.05);
  EXPECT_NEAR(slow / fast, 5.0, 0.5);

  // Out-of-range release times are held to 50…2000 ms.
  assist.set_release(10.0f, static_cast<float>(kRate));
  EXPECT_EQ(assist.release_ms, 50.0f);
  assist.set_release(5000.0f, static_cast<float>(kRate));
  EXPECT_EQ(assist.release_ms, 2000.0f);
}

}  // namespace
}  // namespace ondara
