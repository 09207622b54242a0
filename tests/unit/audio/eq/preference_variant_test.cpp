/*
 * Follows listening-preference settings from JSON text to a rendered stereo demo. One table checks
 * the shape derived from the parsed settings: filter gains, width, echo and compression. Another
 * measures the filters alone with sine tones. The rendering tests compare the output with the
 * unprocessed demo of the same index, length and rate, which works because generation is
 * repeatable. Several switch the echo off with a reverb amount of −1, since its delayed copies
 * would mask the effect being measured.
 */
#include "audio/eq/preference_variant.h"

#include <gtest/gtest.h>

#include "support/signal.h"

namespace ondara {
namespace {

TEST(PreferenceVariant, WhatEachSettingDoes) {
  struct Case {
    const char* settings;
    std::array<float, 5> gains_db;
    float width;
    bool echo;
    float echo_mix;
    size_t delay_l, delay_r;
    bool compress;
    float ratio, makeup;
  };
  // Delays are frames at 48 kHz: 2160 is 45 ms and 2496 is 52 ms, and a depth of 1 adds 20 ms on
  // the left (3120). On the right 72 ms would be 3456, yet the row expects 3455 and the check is
  // exact, so reordering the float arithmetic can break it. An array is read by position, [1]
  // acting as a warmth of 1, while unreadable text or a value of the wrong type leaves the
  // defaults.
  const Case cases[] = {
      {"{}", {0, 0, 0, 0, 0}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"warmth":1})", {3, 0, 0, 0, -2}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"bass_quantity":1,"bass_character":1,"midrange_forwardness":1,"presence":-1,"brightness":0.5})",
       {4, 4, 3, -3, 2},
       1,
       true,
       0.175f,
       2160,
       2496,
       false,
       1,
       1},
      {R"({"spatial_width":-2})", {0, 0, 0, 0, 0}, 0, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"spatial_width":2})", {0, 0, 0, 0, 0}, 2, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"reverb_amount":-1,"spatial_depth":0})",
       {0, 0, 0, 0, 0},
       1,
       false,
       0,
       2160,
       2496,
       false,
       1,
       1},
      {R"({"reverb_amount":3})", {0, 0, 0, 0, 0}, 1, true, 0.5f, 2160, 2496, false, 1, 1},
      {R"({"spatial_depth":1})", {0, 0, 0, 0, 0}, 1, true, 0.325f, 3120, 3455, false, 1, 1},
      {R"({"dynamic_range":0.5})", {0, 0, 0, 0, 0}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"dynamic_range":-2})", {0, 0, 0, 0, 0}, 1, true, 0.175f, 2160, 2496, true, 4, 1.5f},
      {"[1]", {3, 0, 0, 0, -2}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
      {"not json", {0, 0, 0, 0, 0}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
      {R"({"warmth":"x"})", {0, 0, 0, 0, 0}, 1, true, 0.175f, 2160, 2496, false, 1, 1},
  };
  for (const auto& c : cases) {
    const auto shape = preference_shape(parse_preference_settings(c.settings), 48000);
    for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(shape.gains_db[i], c.gains_db[i]) << c.settings;
    EXPECT_FLOAT_EQ(shape.width, c.width) << c.settings;
    EXPECT_EQ(shape.echo, c.echo) << c.settings;
    // With the echo off, the row's mix and delays are not compared.
    if (c.echo) {
      EXPECT_FLOAT_EQ(shape.echo_mix, c.echo_mix) << c.settings;
      EXPECT_EQ(shape.echo_delay_l, c.delay_l) << c.settings;
      EXPECT_EQ(shape.echo_delay_r, c.delay_r) << c.settings;
    }
    EXPECT_EQ(shape.compress, c.compress) << c.settings;
    if (c.compress) {
      EXPECT_FLOAT_EQ(shape.compression_ratio, c.ratio) << c.settings;
      EXPECT_FLOAT_EQ(shape.compression_makeup, c.makeup) << c.settings;
    }
  }
}

TEST(PreferenceVariant, FilterShapesMeasured) {
  struct Case {
    std::array<float, 5> gains;
    double probe_hz, expect_db, tolerance_db;
  };
  const Case cases[] = {
      {{3, 0, 0, 0, -2}, 25, 3.0, 0.2},   {{3, 0, 0, 0, -2}, 20000, -2.0, 0.2},
      {{0, 0, 3, 0, 0}, 1000, 3.0, 0.05}, {{0, 0, 0, -3, 0}, 3500, -3.0, 0.05},
      {{0, 6, 0, 0, 0}, 200, 6.0, 0.1},   {{0, 0, 0, 0, 0}, 440, 0.0, 1e-4},
  };
  for (const auto& c : cases) {
    auto in = test::sine(c.probe_hz, 48000, 48000);
    auto out = in;
    auto filters = design_preference_filters(48000, c.gains[0], c.gains[1], c.gains[2], c.gains[3],
                                             c.gains[4]);
    // Each sample runs through the filters in series. They are taken by reference because they
    // carry state from one sample to the next.
    for (float& x : out)
      for (auto& f : filters) x = run_preference_filter(f, x);
    // Only the second half-second is measured, once the filters' start-up transient has died down.
    std::span<const float> a(in.data() + 24000, 24000), b(out.data() + 24000, 24000);
    EXPECT_NEAR(test::to_db(test::gain_at(a, b, c.probe_hz, 48000)), c.expect_db, c.tolerance_db)
        << c.probe_hz;
  }
}

TEST(PreferenceVariant, LengthsFadesAndTheSixtySecondLimit) {
  struct Case {
    uint32_t ms;
    float rate;
    size_t frames;
  };
  // Lengths are held to 1 ms…60 s: 0 ms still gives 48 frames, and 70 s gives 60 × 48000 =
  // 2880000. UINT32_MAX checks that the limit holds where a 32-bit product of milliseconds and
  // rate would wrap.
  const Case cases[] = {{1, 48000, 48},
                        {0, 48000, 48},
                        {4000, 44100, 176400},
                        {70000, 48000, 2880000},
                        {UINT32_MAX, 8000, 480000}};
  for (const auto& c : cases) EXPECT_EQ(preference_variant_frames(c.ms, c.rate), c.frames) << c.ms;

  // 1 ms at 48 kHz: the 24-sample fade-in covers the first half, the fade-out
  // the second, so both ends are silent and the rest follows the demo.
  const auto neutral_dry = parse_preference_settings(R"({"reverb_amount":-1})");
  const auto out = render_preference_variant(neutral_dry, 0, 1, 48000);
  const auto demo = generate_preference_demo(0, 1, 48000);
  ASSERT_EQ(out.left.size(), 48u);
  // 0 dB filters are unity within 32-bit rounding.
  EXPECT_EQ(out.left.front(), 0.0f);
  EXPECT_NEAR(out.left.back(), 0.0f, 1e-5f);
  // k counts inward from both ends: the left channel checks the fade-in on frames 1…23, the right
  // channel the fade-out on 46…24. At k = 12 the fade is 0.5, so the output is 0.4 times the demo.
  for (size_t k = 1; k < 24; ++k) {
    const float fade = static_cast<float>(k) / 24.0f;
    EXPECT_NEAR(out.left[k], 0.8f * fade * demo.left[k], 2e-5f) << k;
    EXPECT_NEAR(out.right[47 - k], 0.8f * fade * demo.right[47 - k], 2e-5f) << k;
  }
}

TEST(PreferenceVariant, NeutralIsTheDemoMixedWithItsEcho) {
  const auto neutral = render_preference_variant({}, 0, 500, 48000);
  const auto demo = generate_preference_demo(0, 500, 48000);
  // Before the first echo (45 ms on the left) the output is 0.8·(1 − 0.175)
  // times the demo; fades end after 12 ms.
  for (size_t k = 600; k < 2160; ++k)
    ASSERT_NEAR(neutral.left[k], 0.8f * 0.825f * demo.left[k], 1e-4f) << k;
  // From then on the echo adds energy that the dry demo lacks.
  double diff = 0;
  // Starts just past the left echo's first frame, 2160, and stops halfway through the 24000
  // frames, away from the closing fade.
  for (size_t k = 2200; k < 12000; ++k)
    diff += std::fabs(neutral.left[k] - 0.8f * 0.825f * demo.left[k]);
  EXPECT_GT(diff, 1.0);
}

TEST(PreferenceVariant, DeterministicDemosWidthAndCompression) {
  const auto a = render_preference_variant({}, 2, 300, 48000);
  const auto b = render_preference_variant({}, 2, 300, 48000);
  const auto other = render_preference_variant({}, 1, 300, 48000);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_NE(a.left, other.left);

  PreferenceSettings mono;  // the echo's delays differ per side, so leave it out
  mono.spatial_width = -2;
  mono.reverb_amount = -1;
  const auto m = render_preference_variant(mono, 0, 300, 48000);
  // A width of 0 leaves no difference between the sides, so they must match exactly.
  EXPECT_EQ(m.left, m.right);

  PreferenceSettings squeezed;
  squeezed.dynamic_range = -1;
  squeezed.reverb_amount = -1;
  PreferenceSettings dry;
  dry.reverb_amount = -1;
  const auto loud_dry = render_preference_variant(dry, 0, 2000, 48000);
  const auto loud_squeezed = render_preference_variant(squeezed, 0, 2000, 48000);
  // Makeup ×1.5 lifts the quiet parts; the ratio holds the peaks down.
  const double crest_dry = test::peak(loud_dry.left) / test::rms(loud_dry.left);
  // A constant gain cancels out of peak over RMS, so the makeup alone cannot change this figure; a
  // lower value means narrower dynamics.
  const double crest_squeezed = test::peak(loud_squeezed.left) / test::rms(loud_squeezed.left);
  EXPECT_LT(crest_squeezed, crest_dry);
  // Even with the makeup applied, no sample may pass full scale.
  for (float x : loud_squeezed.left) ASSERT_LE(std::fabs(x), 1.0f);
}

}  // namespace
}  // namespace ondara
