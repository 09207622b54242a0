/*
 * Designs the per-ear, balance, tone and notch layers from band lists and checks mostly what they
 * do to sound: the returned sections go through measured_db, which filters one second of sine and
 * reads the settled gain in dB. Section counts, on flags and coefficients are compared directly
 * where the question is whether, or where, a section was made. Each design result is asserted ok
 * before it is dereferenced.
 */
#include "audio/eq/ear_and_tone_layers.h"

#include <gtest/gtest.h>

#include "eq_measure.h"

namespace ondara {
namespace {

using test::measured_db;

TEST(EarEq, ChangesOnlyItsEar) {
  const std::vector<EqBand> left = {{1000, 3, 1, EqFilterType::highshelf}};
  auto d = design_ear_eq(left, {}, 48000);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->on);
  EXPECT_NEAR(measured_db(d->left, 1000, 48000), 3.0, 0.05);  // designed as a peak
  // Tells a peak from a shelf: a high shelf at 1000 Hz would still lift 16 kHz by about 3 dB,
  // while this band has died away four octaves up.
  EXPECT_NEAR(measured_db(d->left, 16000, 48000), 0.0, 0.1);
  EXPECT_NEAR(measured_db(d->right, 1000, 48000), 0.0, 1e-4);

  auto mirrored = design_ear_eq({}, left, 48000);
  ASSERT_TRUE(mirrored.ok());
  EXPECT_NEAR(measured_db(mirrored->left, 1000, 48000), 0.0, 1e-4);
  EXPECT_NEAR(measured_db(mirrored->right, 1000, 48000), 3.0, 0.05);
}

TEST(EarEq, FlagFollowsWhetherAnySectionWasDesigned) {
  struct Case {
    std::vector<EqBand> left, right;
    size_t left_sections, right_sections;
    bool on;
  };
  // Gains of +0.05 and -0.03 dB yield no section, so two non-empty lists can still leave the layer
  // off. In the last row the 2 dB band gives one section and the 0.0 dB band none; one section in
  // either ear is enough for on.
  const Case cases[] = {
      {{}, {}, 0, 0, false},
      {{{500, 0.05f, 1, EqFilterType::peak}}, {{2000, -0.03f, 1, EqFilterType::peak}}, 0, 0, false},
      {{}, {{2000, -6, 2, EqFilterType::peak}}, 0, 1, true},
      {{{500, 2, 1, EqFilterType::peak}, {4000, 0.0f, 1, EqFilterType::peak}}, {}, 1, 0, true},
  };
  for (const auto& c : cases) {
    auto d = design_ear_eq(c.left, c.right, 48000);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->left.size(), c.left_sections);
    EXPECT_EQ(d->right.size(), c.right_sections);
    EXPECT_EQ(d->on, c.on);
  }
}

TEST(EarEq, LogLineListsEveryBand) {
  struct Case {
    std::vector<EqBand> left, right;
    const char* line;
  };
  // The line shows the bands as received, even those too small to get a section. 62.5 prints as 62
  // and 1000.4 as 1000, and -0.04 keeps its sign as -0.0.
  const Case cases[] = {
      {{}, {}, "[ondara/ears] left: [] right: []"},
      {{{1000, 3, 1, EqFilterType::peak}}, {}, "[ondara/ears] left: [1000 Hz +3.0 dB] right: []"},
      {{{62.5f, -1.5f, 1, EqFilterType::peak}, {1000.4f, 0, 2, EqFilterType::lowshelf}},
       {{500, 0.04f, 1, EqFilterType::peak}, {8000, -0.04f, 1, EqFilterType::peak}},
       "[ondara/ears] left: [62 Hz -1.5 dB, 1000 Hz +0.0 dB] right: [500 Hz +0.0 dB, 8000 Hz "
       "-0.0 dB]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ears_log_line(c.left, c.right), c.line);
}

TEST(EarBalance, SplitsEachBandIntoOppositeHalves) {
  const std::vector<EqBand> bands = {{500, 4, 1, EqFilterType::lowshelf}};
  auto d = design_ear_balance(bands, 48000);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->on);
  // The 4 dB difference becomes +2 on the left and -2 on the right. The shelf type is not honoured
  // here either: a 2 dB shelf would read only about 1 dB at its corner.
  EXPECT_NEAR(measured_db(d->left, 500, 48000), 2.0, 0.05);
  EXPECT_NEAR(measured_db(d->right, 500, 48000), -2.0, 0.05);

  auto cleared = design_ear_balance({}, 48000);
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(cleared->on);
  EXPECT_TRUE(cleared->left.empty());
  EXPECT_TRUE(cleared->right.empty());
}

TEST(ToneLayer, ClampsGainsAndLeavesOutInaudibleBands) {
  // A gain of 20 dB is limited to 12, not refused.
  const std::vector<EqBand> loud = {{3000, 20, 1, EqFilterType::peak}};
  auto d = design_tone_layer(loud, 48000);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->size(), 1u);
  EXPECT_NEAR(measured_db(*d, 3000, 48000), 12.0, 0.05);
  const std::vector<EqBand> inaudible = {{3000, 0.04f, 1, EqFilterType::peak}};
  auto none = design_tone_layer(inaudible, 48000);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(TinnitusNotch, ReachesItsDepthAtItsFrequency) {
  struct Case {
    float freq, depth;
    // The tolerance is wider for the 1000 Hz probe because the skirt of a 28 dB cut still takes a
    // fraction of a decibel there.
    double probe_hz, expect_db, tolerance_db;
  };
  const Case cases[] = {
      {6000, 28, 6000, -28.0, 0.1},
      {6000, -28, 6000, -28.0, 0.1},  // the sign of the depth is ignored
      {6000, 28, 1000, 0.0, 0.3},     // narrow: far below it the sound is untouched
      {4000, 12, 4000, -12.0, 0.1},
  };
  for (const auto& c : cases) {
    auto d = design_tinnitus_notch(c.freq, c.depth, 3.5f, true, 48000);
    ASSERT_TRUE(d.ok());
    // Two layers to unwrap: ok() reports a failed design, has_value() a notch that is switched
    // off.
    ASSERT_TRUE(d->has_value());
    EXPECT_NEAR(measured_db(**d, c.probe_hz, 48000), c.expect_db, c.tolerance_db)
        << c.freq << " " << c.depth;
  }
}

TEST(TinnitusNotch, ClampsAboveNyquistAndClearsWhenOff) {
  auto high = design_tinnitus_notch(30000, 28, 3.5f, true, 48000);
  ASSERT_TRUE(high.ok() && high->has_value());
  // 30000 Hz is above half the rate, so the notch lands at 23999, 1 Hz below the 24000 limit.
  // Coefficients are compared because a sine at 30000 Hz cannot be represented at this rate.
  auto at_limit = design_biquad(BiquadKind::peaking, -28, 48000, 23999, 3.5f);
  EXPECT_EQ((*high)->b0, at_limit->b0);
  EXPECT_EQ((*high)->a1, at_limit->a1);

  // Either the switch or a frequency of 0 clears the notch, and both count as success.
  for (auto [freq, enabled] : {std::pair{6000.0f, false}, std::pair{0.0f, true}}) {
    auto cleared = design_tinnitus_notch(freq, 28, 3.5f, enabled, 48000);
    ASSERT_TRUE(cleared.ok());
    EXPECT_FALSE(cleared->has_value());
  }
}

}  // namespace
}  // namespace ondara
