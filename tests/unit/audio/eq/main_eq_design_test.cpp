/*
 * Runs profiles through the main EQ design and checks what comes out: the filter sections, by
 * measuring their response; the headroom gain with its log line; and the cuts added after the
 * profile's bands to respect tolerance limits. Sections and headroom gain are separate results, so
 * a measured response excludes the headroom until a test adds it. Limits are judged on the
 * estimated sum of the bands, and one test ties that estimate to the measured response.
 */
#include "audio/eq/main_eq_design.h"

#include <gtest/gtest.h>

#include "eq_measure.h"

namespace ondara {
namespace {

using test::measured_db;

EqProfile profile_of(std::vector<EqBand> bands) { return EqProfile{"Test", std::move(bands), ""}; }

TEST(MainEqDesign, MeasuredPeakIsTheProfileGainBeforeHeadroom) {
  struct Case {
    EqBand band;
    double probe_hz, expect_db;
  };
  const Case cases[] = {
      {{100, 6, 1, EqFilterType::peak}, 100, 6.0},
      {{1000, 20, 1, EqFilterType::peak}, 1000, 15.0},    // capped
      {{1000, -20, 1, EqFilterType::peak}, 1000, -20.0},  // cuts are not capped
      {{2000, 6, 1, EqFilterType::peak}, 2000, 6.0},
  };
  for (const auto& c : cases) {
    auto d = design_main_eq(profile_of({c.band}), {}, 48000);
    ASSERT_TRUE(d.ok());
    EXPECT_NEAR(measured_db(d->sections, c.probe_hz, 48000), c.expect_db, 0.1) << c.band.freq;
  }
}

TEST(MainEqDesign, HeadroomGainAndLogLine) {
  struct Case {
    const char* what;
    std::vector<EqBand> bands;
    float headroom_gain;
    const char* line;  // nullptr: no line
  };
  // A 6 dB reduction is a linear gain of 10^(−6/20) ≈ 0.501. The 10 kHz boost is just as large but
  // weighs so little that the gain is 0.995, about −0.04 dB, which prints as -0.0. The last row
  // still expects a line at gain 1.0: the profile has a boost, even though the weighting leaves
  // nothing above unity.
  const Case cases[] = {
      {"flat", {{1000, 0, 1, EqFilterType::peak}}, 1.0f, nullptr},
      {"bass peak",
       {{100, 6, 1, EqFilterType::peak}},
       0.501f,
       "[ondara/quality] EQ headroom -6.0 dB (largest boost 6.0 dB; weighted peak near 100 Hz)"},
      {"treble peak costs little",
       {{10000, 6, 1, EqFilterType::peak}},
       0.995f,
       "[ondara/quality] EQ headroom -0.0 dB (largest boost 6.0 dB; weighted peak near 984 Hz)"},
      {"nothing weighted above unity",
       {{2000, -3, 0.707f, EqFilterType::lowshelf}, {12000, 6, 2, EqFilterType::peak}},
       1.0f,
       "[ondara/quality] EQ headroom -0.0 dB (largest boost 6.0 dB; weighted peak near 0 Hz)"},
  };
  for (const auto& c : cases) {
    auto d = design_main_eq(profile_of(c.bands), {}, 48000);
    ASSERT_TRUE(d.ok()) << c.what;
    EXPECT_NEAR(d->headroom_gain, c.headroom_gain, 0.001f) << c.what;
    if (c.line) {
      ASSERT_TRUE(d->headroom_line.has_value()) << c.what;
      EXPECT_EQ(*d->headroom_line, c.line) << c.what;
    } else {
      EXPECT_FALSE(d->headroom_line.has_value()) << c.what;
    }
  }
}

// The headroom gain brings the cascade's largest weighted boost back to unity.
TEST(MainEqDesign, HeadroomGainCancelsTheBassBoost) {
  auto d = design_main_eq(profile_of({{100, 6, 1, EqFilterType::peak}}), {}, 48000);
  ASSERT_TRUE(d.ok());
  const double through = measured_db(d->sections, 100, 48000) + test::to_db(d->headroom_gain);
  EXPECT_NEAR(through, 0.0, 0.1);
}

double estimated_db(const std::vector<EqBand>& bands, float freq) {
  double sum = 0;
  for (const auto& b : bands) sum += estimate_band_db(b, freq);
  return sum;
}

TEST(MainEqDesign, ToleranceLimitsCutTheEstimatedGainToTheirCeilings) {
  struct Case {
    const char* what;
    std::vector<EqBand> bands;
    std::vector<ToleranceLimit> limits;
    // How many limits end up as an extra band. A ceiling the profile already meets adds none, as
    // with 10 dB over a 6 dB peak.
    size_t cuts_kept;
    bool settles_exactly;  // strongly overlapping cuts only get under their ceilings
  };
  const Case cases[] = {
      {"ceiling 0 under a +6 peak", {{2000, 6, 1, EqFilterType::peak}}, {{2000, 0}}, 1, true},
      {"ceiling 1.5", {{2000, 6, 1, EqFilterType::peak}}, {{2000, 1.5f}}, 1, true},
      {"ceiling above the peak", {{2000, 6, 1, EqFilterType::peak}}, {{2000, 10}}, 0, true},
      {"capped +20 shelf",
       {{3000, 20, 0.7f, EqFilterType::highshelf}},
       {{6000, 3}, {12000, 0}},
       2,
       false},
      {"two limits 100 Hz apart share the work",
       {{1000, 8, 0.7f, EqFilterType::peak}},
       {{1000, 0}, {1100, 0}},
       2,
       false},
      {"far-apart limits",
       {{100, 9, 1, EqFilterType::peak}, {8000, 9, 1, EqFilterType::peak}},
       {{100, 2}, {8000, 4}},
       2,
       true},
  };
  for (const auto& c : cases) {
    auto d = design_main_eq(profile_of(c.bands), c.limits, 48000);
    ASSERT_TRUE(d.ok()) << c.what;
    ASSERT_EQ(d->bands.size(), c.bands.size() + c.cuts_kept) << c.what;
    // The cuts come after the profile's own bands, so the check starts past those.
    for (size_t i = c.bands.size(); i < d->bands.size(); ++i) {
      EXPECT_LT(d->bands[i].gain_db, -0.01f) << c.what;
      EXPECT_EQ(d->bands[i].q, 1.4f) << c.what;
    }
    for (const auto& limit : c.limits) {
      const double est = estimated_db(d->bands, limit.freq);
      EXPECT_LE(est, limit.max_db + 1e-3) << c.what << " at " << limit.freq;
      // Without a cut the estimate stays where the profile put it, 6 dB against a ceiling of 10,
      // so equality is expected only where a cut was needed. Neighbouring cuts also lower each
      // other's frequency and can end below the ceiling.
      if (c.settles_exactly && c.cuts_kept > 0) {
        EXPECT_NEAR(est, limit.max_db, 1e-3) << c.what;
      }
    }
  }
}

TEST(MainEqDesign, MeasuredResponseAtALimitFollowsItsCut) {
  auto d = design_main_eq(profile_of({{2000, 6, 1, EqFilterType::peak}}), {{{2000, 0}}}, 48000);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->bands.size(), 2u);
  // Index 0 is the profile's boost and index 1 the cut that cancels it: 6 − 6 = 0 dB.
  EXPECT_NEAR(d->bands[1].gain_db, -6.0f, 1e-4);
  EXPECT_NEAR(measured_db(d->sections, 2000, 48000), 0.0, 0.1);
}

TEST(MainEqDesign, HeadroomSweepStopsBelowHalfTheRate) {
  // A boost above 8 kHz is invisible to a 16 kHz device's sweep.
  const EqBand shelf{12000, 12, 0.7f, EqFilterType::highshelf};
  const auto at16 = measure_eq_headroom(*eq_band_biquads(std::span(&shelf, 1), 16000), 16000);
  const auto at48 = measure_eq_headroom(*eq_band_biquads(std::span(&shelf, 1), 48000), 48000);
  // `peak` is a linear gain. It shows over 11 of the shelf's 12 dB, so treble is not discounted
  // here as it is in the headroom gain.
  EXPECT_GT(test::to_db(at48.peak), 11.0);
  EXPECT_LT(at16.peak, at48.peak);
}

}  // namespace
}  // namespace ondara
