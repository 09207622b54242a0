#include "audio/spatial/spatial_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace ondara {
namespace {

const HrtfDirection& at(const HrtfSet& set, float az, float el) {
  for (const auto& d : set.directions)
    if (d.azimuth == az && d.elevation == el) return d;
  throw std::runtime_error("no direction");
}

// Delay (samples) and level change (dB) of a filter against its base, read
// from the spectra's ratio at bin k.
// The mean group delay of now/base over bins 5 ... 100 (about 0.5 ... 9 kHz).
double extra_delay(const Spectrum512& now, const Spectrum512& base) {
  double sum = 0.0;
  for (size_t k = 5; k < 100; ++k) {
    const auto r0 = now[k] / base[k], r1 = now[k + 1] / base[k + 1];
    sum += -std::arg(r1 / r0) / (2.0 * M_PI / 512.0);
  }
  return sum / 95.0;
}
double level_change_db(const Spectrum512& now, const Spectrum512& base, size_t k) {
  return 20.0 * std::log10(std::abs(now[k]) / std::abs(base[k]));
}

TEST(SpatialProfile, DefaultsUseTheCachedSetAndValuesAreClamped) {
  EXPECT_EQ(hrtf_set_for_profile(48000.0f, SpatialProfile{}).get(), build_hrtf_set(48000.0f).get());
  const SpatialProfile p = clamp_profile({0.2f, -1.0f, 3.0f});
  EXPECT_EQ(p.head_radius, 0.11f);
  EXPECT_EQ(p.cue_strength, 0.0f);
  EXPECT_EQ(p.pinna_scale, 1.4f);
  const SpatialProfile nan = clamp_profile({NAN, INFINITY, -INFINITY});
  EXPECT_TRUE(is_default_profile(nan));
}

TEST(SpatialProfile, HeadRadiusDelaysOneEarAndKeepsMagnitudes) {
  const auto base = build_hrtf_set(48000.0f);
  struct Case {
    float radius;
    bool far_ear;
    double delay;
  };
  for (const Case c : {Case{0.11f, true, 8.09}, Case{0.06f, false, 9.89}}) {
    SCOPED_TRACE(c.radius);
    const auto set = hrtf_set_for_profile(48000.0f, {c.radius, 0.55f, 1.0f});
    ASSERT_EQ(set->directions.size(), base->directions.size());
    const auto& b = at(*base, 90.0f, 0.0f);
    const auto& p = at(*set, 90.0f, 0.0f);
    // At az 90 the left ear is the far one.
    const auto& moved_b = c.far_ear ? b.left_spectrum : b.right_spectrum;
    const auto& moved_p = c.far_ear ? p.left_spectrum : p.right_spectrum;
    const auto& kept_b = c.far_ear ? b.right_spectrum : b.left_spectrum;
    const auto& kept_p = c.far_ear ? p.right_spectrum : p.left_spectrum;
    EXPECT_NEAR(extra_delay(moved_p, moved_b), c.delay, 0.02);
    EXPECT_NEAR(extra_delay(kept_p, kept_b), 0.0, 0.001);
    for (size_t k = 1; k < 160; k += 7) {
      EXPECT_NEAR(level_change_db(moved_p, moved_b, k), 0.0, 0.1) << k;
      EXPECT_NEAR(level_change_db(kept_p, kept_b, k), 0.0, 1e-3) << k;
    }
    // Straight ahead has no lateral part and stays as it was.
    const auto& front = at(*set, 0.0f, 0.0f);
    for (size_t i = 0; i < kHrirLength; ++i)
      ASSERT_NEAR(front.left_ir[i], at(*base, 0.0f, 0.0f).left_ir[i], 1e-6);
    // The mirror image is still the exchanged pair.
    EXPECT_EQ(at(*set, -90.0f, 0.0f).left_ir, p.right_ir);
  }
}

TEST(SpatialProfile, CueAndPinnaChangeOnlyAbove1kHz) {
  const auto base = build_hrtf_set(48000.0f);
  const auto set = hrtf_set_for_profile(48000.0f, {0.0875f, 0.95f, 1.2f});
  const auto& b = at(*base, 60.0f, 0.0f);
  const auto& p = at(*set, 60.0f, 0.0f);
  for (size_t i = 0; i < set->directions.size(); ++i) {
    ASSERT_EQ(set->directions[i].azimuth, base->directions[i].azimuth);
    ASSERT_EQ(set->directions[i].elevation, base->directions[i].elevation);
  }
  const double df = 48000.0 / 512.0;
  for (size_t k = 1; k * df < 1000.0; ++k) {
    EXPECT_NEAR(level_change_db(p.left_spectrum, b.left_spectrum, k), 0.0, 0.05) << k;
    EXPECT_NEAR(std::arg(p.left_spectrum[k] / b.left_spectrum[k]), 0.0, 0.01) << k;
  }
  // Above 2 kHz the far ear's level difference grows with cue strength
  // (exponent 1.8 at 0.95): at 6 kHz the far ear gets quieter still.
  const size_t k6 = static_cast<size_t>(6000.0 / df);
  double base_far = 0, new_far = 0;
  for (size_t k = k6 - 8; k < k6 + 8; ++k) {
    base_far += std::norm(b.left_spectrum[k]);
    new_far += std::norm(p.left_spectrum[k]);
  }
  EXPECT_LT(new_far, base_far * 0.8);
}

TEST(SpatialProfile, FractionalDelayShiftsAndKeepsLength) {
  std::vector<float> h(64, 0.0f);
  h[10] = 1.0f;
  const auto whole = fractional_delay(h, 5.0f);
  ASSERT_EQ(whole.size(), 64u);
  EXPECT_NEAR(whole[15], 1.0f, 1e-6);
  EXPECT_NEAR(whole[10], 0.0f, 1e-6);
  const auto beyond = fractional_delay(h, 60.0f);
  for (float v : beyond) EXPECT_NEAR(v, 0.0f, 1e-3);
  EXPECT_EQ(fractional_delay(h, 0.00005f), h);
}

}  // namespace
}  // namespace ondara
