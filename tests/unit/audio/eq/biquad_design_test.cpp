/*
 * Checks the biquad designs by their effect: coefficients are designed, then their level is
 * measured at a chosen frequency and compared in dB. The first tests call the single-section
 * designer directly, including what it refuses. The later ones go through the functions that turn
 * lists of bands into sections, where limits, skipped bands and gain scaling come in. Results
 * arrive wrapped with a possible error, so success is asserted, or folded into a count, before
 * sections are measured.
 */
#include "audio/eq/biquad_design.h"

#include <gtest/gtest.h>

#include <cmath>

#include "eq_measure.h"

namespace ondara {
namespace {

using test::measured_db;

struct ResponseCase {
  const char* what;
  BiquadKind kind;
  float gain_db, f0, q, rate;
  // The probe is separate from f0 so that a row can test the skirt as well as the centre: a 1000
  // Hz peak is also probed at 8000 Hz, three octaves up, where its 6 dB must be gone.
  double probe_hz, expect_db, tolerance_db;
};

TEST(DesignBiquad, MeasuredResponsesFollowTheCookbookShapes) {
  // At its corner a high pass has a magnitude equal to Q, so 0.707 gives 20·log10(0.707) ≈ −3 dB.
  // A 0 dB peak has equal numerator and denominator, hence the much tighter 0.001 dB tolerance at
  // and away from its centre.
  const ResponseCase cases[] = {
      {"peak +6 at its centre", BiquadKind::peaking, 6, 1000, 1, 48000, 1000, 6.0, 0.05},
      {"peak +6 an octave and more away", BiquadKind::peaking, 6, 1000, 1, 48000, 8000, 0.0, 0.3},
      {"peak of 0 dB is unity", BiquadKind::peaking, 0, 1000, 1, 48000, 1000, 0.0, 0.001},
      {"peak of 0 dB is unity elsewhere", BiquadKind::peaking, 0, 1000, 1, 48000, 63, 0.0, 0.001},
      {"cut −12 at its centre", BiquadKind::peaking, -12, 250, 2, 44100, 250, -12.0, 0.05},
      {"low shelf +6 far below", BiquadKind::low_shelf, 6, 1000, 0.707f, 48000, 25, 6.0, 0.1},
      {"low shelf +6 near half the rate", BiquadKind::low_shelf, 6, 1000, 0.707f, 48000, 20000, 0.0,
       0.05},
      {"high shelf +6 far above", BiquadKind::high_shelf, 6, 1000, 0.707f, 48000, 20000, 6.0, 0.1},
      {"high shelf +6 far below", BiquadKind::high_shelf, 6, 1000, 0.707f, 48000, 25, 0.0, 0.05},
      {"high pass at its corner", BiquadKind::high_pass, 0, 90, 0.707f, 48000, 90, -3.0, 0.1},
      {"high pass far above", BiquadKind::high_pass, 0, 90, 0.707f, 48000, 15000, 0.0, 0.05},
  };
  for (const auto& c : cases) {
    // The rate comes before the frequency here, unlike in the table's field order; all are floats,
    // so a swap would still compile.
    auto d = design_biquad(c.kind, c.gain_db, c.rate, c.f0, c.q);
    ASSERT_TRUE(d.ok()) << c.what;
    EXPECT_NEAR(measured_db(*d, c.probe_hz, c.rate), c.expect_db, c.tolerance_db) << c.what;
  }
}

TEST(DesignBiquad, RefusesFrequenciesAboveNyquistAndNegativeQ) {
  // Half of the 100 Hz rate is 50 Hz, below the 90 Hz corner.
  auto outside = design_biquad(BiquadKind::high_pass, 0, 100, 90, 0.707f);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error_text(), "OutsideNyquist");
  auto negative = design_biquad(BiquadKind::peaking, 3, 48000, 1000, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error_text(), "NegativeQ");
  // Zero is the boundary: a Q of 0 is still accepted.
  EXPECT_TRUE(design_biquad(BiquadKind::peaking, 3, 48000, 1000, 0).ok());
}

TEST(BandDesigners, ClampFrequencyAndQLikeADirectDesignAtTheLimits) {
  struct Case {
    float freq, q, rate;
    // What the band should be designed with after clamping: at least 20 Hz, at most 1 Hz below
    // half the rate (48000 / 2 − 1 = 23999), and a Q of at least 0.1.
    float designed_freq, designed_q;
  };
  const Case cases[] = {
      {30000, 1, 48000, 23999, 1},      {5, 1, 48000, 20, 1},
      {1000, 0.01f, 48000, 1000, 0.1f}, {1000, 0, 48000, 1000, 0.1f},
      {INFINITY, 1, 44100, 22049, 1},   {6000, 1, 8000, 3999, 1},
  };
  for (const auto& c : cases) {
    const EqBand band{c.freq, 6, c.q, EqFilterType::peak};
    auto got = eq_band_biquads(std::span(&band, 1), c.rate);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    auto want = design_biquad(BiquadKind::peaking, 6, c.rate, c.designed_freq, c.designed_q);
    // Exact equality, not a tolerance: both paths must hand the very same clamped values to the
    // design.
    EXPECT_EQ(got->front().b0, want->b0) << c.freq;
    EXPECT_EQ(got->front().a1, want->a1) << c.freq;
    EXPECT_EQ(got->front().a2, want->a2) << c.freq;
  }
}

// Shelves and peaks asked for above a low-rate headset's Nyquist limit land
// just below it: their ringing (slow there, the poles sit near z = −1) dies
// away instead of growing.
TEST(BandDesigners, LowRateDevicesStayStable) {
  // Even the lowest band, 9000 Hz, lies above half of both rates (4000 and 8000 Hz), so all three
  // get clamped.
  const EqBand bands[] = {{16000, 12, 0.7f, EqFilterType::highshelf},
                          {12000, 10, 4, EqFilterType::peak},
                          {9000, -20, 0.5f, EqFilterType::lowshelf}};
  for (float rate : {8000.0f, 16000.0f}) {
    auto sections = eq_band_biquads(bands, rate);
    ASSERT_TRUE(sections.ok());
    const size_t second = static_cast<size_t>(rate);
    std::vector<float> impulse(8 * second, 0.0f);
    impulse[0] = 1.0f;
    auto out = test::filter_through(*sections, impulse);
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << rate;
    // Compares the second second of ringing with the eighth. The strict comparison also fails if
    // the output is wholly silent, since 0 is not less than 0.
    const double early = test::peak(std::span<const float>(out.data() + second, second));
    const double late = test::peak(std::span<const float>(out.data() + 7 * second, second));
    EXPECT_LT(late, 0.1 * early) << rate;
  }
}

TEST(BandDesigners, SkipRulesAndGainsOfTheEarToneAndBalanceLayers) {
  const float rate = 48000;
  // A failed design counts as 99, so it can't pass for a skipped band (0) or a kept one (1).
  auto count = [](const Result<std::vector<BiquadCoeffs>>& r) { return r.ok() ? r->size() : 99u; };
  const EqBand at_limit{1000, 0.05f, 1, EqFilterType::peak};
  const EqBand just_over{1000, 0.051f, 1, EqFilterType::peak};
  const EqBand below_limit{1000, -0.04f, 1, EqFilterType::peak};
  // The two layers differ at the edge: a gain of exactly 0.05 dB is dropped by the ear layer but
  // kept by the tone layer.
  EXPECT_EQ(count(ear_band_biquads(std::span(&at_limit, 1), rate)), 0u);
  EXPECT_EQ(count(ear_band_biquads(std::span(&just_over, 1), rate)), 1u);
  EXPECT_EQ(count(tone_band_biquads(std::span(&at_limit, 1), rate)), 1u);
  EXPECT_EQ(count(tone_band_biquads(std::span(&below_limit, 1), rate)), 0u);

  // Filter types are ignored by these layers: a shelf band is a peak.
  const EqBand loud{2000, 20, 1, EqFilterType::lowshelf};
  auto tone = tone_band_biquads(std::span(&loud, 1), rate);
  ASSERT_EQ(count(tone), 1u);
  // The requested 20 dB comes out as 12 dB, the tone layer's cap. The 30 Hz probe then tells a
  // peak from a low shelf, which would have lifted the bass too.
  EXPECT_NEAR(measured_db(tone->front(), 2000, rate), 12.0, 0.05);
  EXPECT_NEAR(measured_db(tone->front(), 30, rate), 0.0, 0.1);

  const EqBand balance{500, 4, 1, EqFilterType::lowshelf};
  // The sign picks the ear and half the band's gain goes to each: 4 dB becomes +2 on one side and
  // −2 on the other.
  auto left = ear_balance_biquads(std::span(&balance, 1), 1.0f, rate);
  auto right = ear_balance_biquads(std::span(&balance, 1), -1.0f, rate);
  ASSERT_EQ(count(left), 1u);
  ASSERT_EQ(count(right), 1u);
  EXPECT_NEAR(measured_db(left->front(), 500, rate), 2.0, 0.05);
  EXPECT_NEAR(measured_db(right->front(), 500, rate), -2.0, 0.05);
  const EqBand zero{500, 0, 1, EqFilterType::peak};
  // Unlike the ear and tone layers, balance keeps a band of 0 dB as a section.
  EXPECT_EQ(count(ear_balance_biquads(std::span(&zero, 1), 1.0f, rate)), 1u);
}

TEST(BandDesigners, MainEqKeepsBandOrderAndShelfKinds) {
  const EqBand bands[] = {{100, 6, 0.7f, EqFilterType::lowshelf},
                          {1000, -4, 2, EqFilterType::peak},
                          {10000, 5, 0.7f, EqFilterType::highshelf}};
  auto sections = eq_band_biquads(bands, 48000);
  ASSERT_TRUE(sections.ok());
  ASSERT_EQ(sections->size(), 3u);
  // Sections are measured one at a time, where only the expected band has its full gain, so a
  // changed order or a shelf turned into a peak would show.
  EXPECT_NEAR(measured_db(std::span(*sections).subspan(0, 1), 25, 48000), 6.0, 0.2);
  EXPECT_NEAR(measured_db(std::span(*sections).subspan(1, 1), 1000, 48000), -4.0, 0.05);
  EXPECT_NEAR(measured_db(std::span(*sections).subspan(2, 1), 20000, 48000), 5.0, 0.2);
}

}  // namespace
}  // namespace ondara
