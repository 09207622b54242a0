// The spatial test noises: placement cues measured from what the device
// receives, determinism, length limits, the noise kinds and the paths.
#include "audio/test_signals/spatial_test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/test_signals/test_noise.h"
#include "audio/test_signals/tone_operations.h"
#include "simulated_output.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::open_simulated_output;
using test::SimulatedOutput;
using test::to_db;

// The lag (in frames, positive: `late` follows `early`) that best lines the
// two channels up, and the level ratio late/early in dB at that lag.
struct Alignment {
  int lag = 0;
  double ratio_db = 0.0;
};

Alignment align(const std::vector<float>& early, const std::vector<float>& late, int max_lag) {
  Alignment best;
  double best_score = -1.0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double cross = 0.0, energy = 0.0;
    for (size_t i = 1000; i + lag < early.size() - 1000; ++i) {
      cross += double(early[i]) * double(late[i + lag]);
      energy += double(early[i]) * double(early[i]);
    }
    const double score = std::fabs(cross);
    if (score > best_score) {
      best_score = score;
      best = {lag, to_db(std::fabs(cross) / energy)};
    }
  }
  return best;
}

struct PlacementCase {
  std::string name;
  float azimuth;
  bool left_late;
  int delay;       // frames at 48 kHz
  double late_db;  // late ear relative to the early one
};

TEST(SpatialSound, EarLevelsAndInterauralDelay) {
  const std::vector<PlacementCase> cases = {
      // Right ear leads: sin(60°)·0.000255·48000 = 10.6 → 11 frames.
      {"60 degrees right", 60, true, 11,
       to_db(std::sqrt((1 - std::sin(M_PI / 3)) / (1 + std::sin(M_PI / 3))))},
      // The right ear is 6 frames late and 4.8 dB quieter (0.5 against 0.866).
      {"30 degrees left", -30, false, 6, to_db(0.5 / std::sqrt(0.75))},
      {"ahead", 0, true, 0, 0.0},
      // Next to the right ear the left one is 12 frames late (0.000255·48000)
      // and 41 dB down; at 90° exactly it gets nothing.
      {"89 degrees right", 89, true, 12,
       to_db(std::sqrt((1 - std::sin(89 * M_PI / 180)) / (1 + std::sin(89 * M_PI / 180))))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput out = open_simulated_output();
    play_test_spatial_sound(*out.engine, c.azimuth, 0, 2, 0, 500);
    const auto frames = out.play(24000);
    const auto left = test::deinterleave(frames, 2, 0);
    const auto right = test::deinterleave(frames, 2, 1);
    const Alignment a = c.left_late ? align(right, left, 30) : align(left, right, 30);
    EXPECT_EQ(a.lag, c.delay);
    EXPECT_NEAR(a.ratio_db, c.late_db, 0.05);
  }
}

// At azimuth 90 the left ear gets nothing at all; the right one the placed
// noise (2 m: distance gain 1/1.7, corner 9000/(1 + 1/3) Hz).
TEST(SpatialSound, Azimuth90IsSilentOnTheLeft) {
  SimulatedOutput out = open_simulated_output();
  play_test_spatial_sound(*out.engine, 90, 0, 2, 0, 1000);
  EXPECT_EQ(out.mode(), EngineMode::Playback);
  const auto frames = out.play(48000);
  const auto left = test::deinterleave(frames, 2, 0);
  const auto right = test::deinterleave(frames, 2, 1);
  EXPECT_EQ(test::peak(left), 0.0);
  EXPECT_GT(test::rms(right), 0.01);
  // The source's own noise, placed by hand: the right ear is the early one.
  uint32_t seed = ((0u + 1u) ^ (1000u * 0x85EBCA77u) ^ (90u * 0x9E3779B1u)) | 1u;
  const auto x = generate_test_noise(TestNoiseKind::Pink, 48000, 48000.0f, seed);
  const double k = std::exp(-2 * M_PI * 6750.0 / 48000.0);
  double y = 0.0, worst = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    y = (1 - k) / 1.7 * x[i] + k * y;
    worst = std::max(worst, std::fabs(0.9 * y - right[i]));
  }
  EXPECT_LT(worst, 1e-5);
  // Then the playback is over.
  EXPECT_EQ(test::peak(out.play(1)), 0.0);
  EXPECT_EQ(out.mode(), EngineMode::Idle);
}

TEST(SpatialSound, PlaysEveryFrameAtTheEngineVolumeThenIdles) {
  SimulatedOutput quiet = open_simulated_output();
  SimulatedOutput loud = open_simulated_output();
  quiet.state().volume = 0.5f;
  quiet.state().playback_unity = true;  // cleared by the start
  for (auto* out : {&quiet, &loud}) play_test_spatial_sound(*out->engine, 20, 10, 1, 2, 250);
  const auto q = quiet.play(12000);
  const auto l = loud.play(12000);
  EXPECT_EQ(quiet.mode(), EngineMode::Playback);
  for (size_t i = 0; i < q.size(); ++i) ASSERT_EQ(q[i], 0.5f * l[i]) << i;
  quiet.play(1);
  EXPECT_EQ(quiet.mode(), EngineMode::Idle);
}

TEST(SpatialSound, SameArgumentsGiveTheSameSamplesOthersDiffer) {
  const auto first = render_spatial_sound(48000, -45, 20, 3, 1, 700);
  const auto second = render_spatial_sound(48000, -45, 20, 3, 1, 700);
  EXPECT_EQ(first.left, second.left);
  EXPECT_EQ(first.right, second.right);
  const auto other = render_spatial_sound(48000, -44, 20, 3, 1, 700);
  EXPECT_NE(first.left, other.left);

  // Played twice through the device: the same frames.
  SimulatedOutput out = open_simulated_output();
  play_test_spatial_motion(*out.engine, 2, 300);
  const auto a = out.play(14400);
  play_test_spatial_motion(*out.engine, 2, 300);
  EXPECT_EQ(out.play(14400), a);
}

TEST(SpatialSound, LengthsAreClampedToOneMillisecondAndSixtySeconds) {
  struct Case {
    uint32_t ms;
    float rate;
    size_t frames;
  };
  for (const Case& c : {Case{0, 48000, 48}, Case{1, 44100, 44}, Case{3000, 96000, 288000},
                        Case{4294967295u, 48000, 2880000}}) {
    SCOPED_TRACE(c.ms);
    auto engine = test::make_test_engine(c.rate);
    play_test_spatial_sound(*engine, 0, 0, 1, 0, c.ms);
    EXPECT_EQ(engine->state.playback_l.samples.size(), c.frames);
    EXPECT_EQ(engine->state.playback_r.samples.size(), c.frames);
  }
  auto engine = test::make_test_engine();
  play_test_spatial_motion(*engine, 4, 4294967295u);
  EXPECT_EQ(engine->state.playback_l.samples.size(), 2880000u);
}

// Distances below 0 (and NaN) play as 0 m; a huge one is merely silent.
TEST(SpatialSound, UnusableDistancesAreClampedBeforeUse) {
  const auto at_zero = render_spatial_sound(48000, 30, 0, 0, 0, 200);
  EXPECT_GT(test::rms(at_zero.right), 0.01);
  for (float d : {-5.0f, -2.857143f, -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(d);
    const auto s = render_spatial_sound(48000, 30, 0, d, 0, 200);
    EXPECT_EQ(s.left, at_zero.left);
    EXPECT_EQ(s.right, at_zero.right);
  }
  const auto far =
      render_spatial_sound(48000, 30, 0, std::numeric_limits<float>::infinity(), 0, 200);
  for (float v : far.right) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e-30f);
}

// Behind the head the corner is half that ahead; low and high elevations
// move it to 4050 Hz and 9450 Hz at 2 m. Measured as the ear's gain at the
// corner frequency against its gain at 100 Hz, which for this one-pole is
// (1 − k)² / (1 − 2k·cos ω + k²) with k = exp(−ω), ω = 2π·corner/rate.
TEST(SpatialSound, CornerFallsBehindAndBelow) {
  struct Case {
    float azimuth, elevation;
    double corner;
  };
  for (const Case& c :
       {Case{0, 0, 6750}, Case{180, 0, 3375}, Case{0, -90, 4050}, Case{0, 90, 9450}}) {
    SCOPED_TRACE(c.azimuth + c.elevation / 1000);
    const auto s = render_spatial_sound(48000, c.azimuth, c.elevation, 2, 0, 5000);
    uint32_t seed = ((0u + 1u) ^ (5000u * 0x85EBCA77u) ^
                     (static_cast<uint32_t>(static_cast<int32_t>(c.azimuth)) * 0x9E3779B1u) ^
                     (static_cast<uint32_t>(static_cast<int32_t>(c.elevation)) * 40503u)) |
                    1u;
    const auto x = generate_test_noise(TestNoiseKind::Pink, s.left.size(), 48000.0f, seed);
    // Gain of the left ear from the source, by cross-spectrum at one frequency.
    const auto gain = [&](double f) {
      double re_xy = 0, im_xy = 0, xx = 0;
      const size_t block = 4800;
      for (size_t start = 0; start + block <= x.size(); start += block) {
        double xr = 0, xi = 0, yr = 0, yi = 0;
        for (size_t i = 0; i < block; ++i) {
          const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / block);
          const double a = 2 * M_PI * f * double(i) / 48000.0;
          xr += w * x[start + i] * std::cos(a);
          xi -= w * x[start + i] * std::sin(a);
          yr += w * s.left[start + i] * std::cos(a);
          yi -= w * s.left[start + i] * std::sin(a);
        }
        re_xy += xr * yr + xi * yi;
        im_xy += xr * yi - xi * yr;
        xx += xr * xr + xi * xi;
      }
      return std::hypot(re_xy, im_xy) / xx;
    };
    const double w = 2 * M_PI * c.corner / 48000.0, k = std::exp(-w);
    const double at_corner = 10 * std::log10((1 - k) * (1 - k) / (1 - 2 * k * std::cos(w) + k * k));
    EXPECT_NEAR(to_db(gain(c.corner) / gain(100)), at_corner, 0.1);
  }
}

TEST(TestNoise, ClicksAre120SamplesEvery7680At48k) {
  uint32_t seed = 12345u | 1u;
  const auto x = generate_test_noise(TestNoiseKind::Clicks, 48000, 48000.0f, seed);
  for (size_t i = 480; i < 48000 - 480; ++i) {
    const bool in_click = i % 7680 < 120;
    if (in_click) {
      ASSERT_NE(x[i], 0.0f) << i;
    } else {
      ASSERT_EQ(x[i], 0.0f) << i;
    }
  }
  EXPECT_GT(test::peak(x), 0.9);  // full-scale white noise
}

// Windowed levels: steady for pink noise, swinging at 4 Hz for the pulsed
// kinds; sound types of 5 and more play as pink noise.
TEST(TestNoise, KindsAndFallback) {
  const auto swing = [](const std::vector<float>& x) {
    double lo = INFINITY, hi = 0.0;
    for (size_t start = 4800; start + 2400 <= x.size() - 4800; start += 600) {
      const double r = test::rms(std::span(x).subspan(start, 2400));
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    return to_db(hi / lo);
  };
  const double pink_rms = test::rms(render_spatial_sound(48000, 0, 0, 1, 0, 2000).left);
  struct Case {
    uint32_t sound_type;
    bool pulsed;
  };
  for (const Case& c : {Case{1, true}, Case{2, true}, Case{0, false}, Case{4, false},
                        Case{7, false}, Case{9, false}}) {
    SCOPED_TRACE(c.sound_type);
    const auto s = render_spatial_sound(48000, 0, 0, 1, c.sound_type, 2000);
    if (c.pulsed) {
      EXPECT_GT(swing(s.left), 15.0);
    } else {
      EXPECT_LT(swing(s.left), 9.0);
      EXPECT_NEAR(to_db(test::rms(s.left) / pink_rms), 0.0, 1.5);
    }
  }
  EXPECT_EQ(test_noise_kind(7), TestNoiseKind::Pink);
}

TEST(TestNoise, EndsFadeToZero) {
  uint32_t seed = 99u;
  const auto x = generate_test_noise(TestNoiseKind::Pink, 4800, 48000.0f, seed);
  EXPECT_EQ(x.front(), 0.0f);
  EXPECT_EQ(x.back(), 0.0f);
  EXPECT_LT(test::peak(std::span(x).first(48)), test::peak(std::span(x).subspan(2000, 800)) * 0.2);
}

struct MotionCase {
  uint32_t pattern;
  double start_balance_db;  // right minus left at the start
  double end_balance_db;
  double middle_gain_db;  // middle against start, both ears
};

TEST(SpatialMotion, PathsMoveTheSource) {
  const std::vector<MotionCase> cases = {
      // Left to right: about −76° in the first window, +76° in the last; the
      // left ear falls by 3 dB towards the middle.
      {0, -18.3, 18.3, -2.9},
      {1, 18.3, -18.3, 15.4},  // right to left
      {4, 0, 0, 7.6},          // 4.8 m → 0.4 m: distance gain 1/2.67 → 1/1.14
      {9, 0, 0, 0},            // still, ahead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto s = render_spatial_motion(48000, c.pattern, 3000);
    ASSERT_EQ(s.left.size(), 144000u);
    const auto level = [&](const std::vector<float>& x, size_t at) {
      return test::rms(std::span(x).subspan(at, 4800));
    };
    const size_t first = 1000, middle = 72000 - 2400, last = 144000 - 5800;
    EXPECT_NEAR(to_db(level(s.right, first) / level(s.left, first)), c.start_balance_db, 3.0);
    EXPECT_NEAR(to_db(level(s.right, last) / level(s.left, last)), c.end_balance_db, 3.0);
    EXPECT_NEAR(to_db(level(s.left, middle) / level(s.left, first)), c.middle_gain_db, 2.5);
    if (c.pattern > 5) {
      EXPECT_EQ(s.left, s.right);
    }
  }
}

TEST(SpatialSound, InterruptsARunningTone) {
  SimulatedOutput out = open_simulated_output();
  play_calibration_tone(*out.engine, 1000, 0, 0.5f);
  out.play(1000);
  play_test_spatial_sound(*out.engine, -90, 0, 1, 0, 100);
  EXPECT_EQ(out.mode(), EngineMode::Playback);
  const auto right = out.play_channel(4800, 1);
  EXPECT_EQ(test::peak(right), 0.0);  // the source is hard left; no tone left over
  EXPECT_EQ(out.mode(), EngineMode::Playback);
  out.play(1);
  EXPECT_EQ(out.mode(), EngineMode::Idle);
}

}  // namespace
}  // namespace ondara
