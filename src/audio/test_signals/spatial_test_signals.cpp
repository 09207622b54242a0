/*
 * Renders stereo test sounds that seem to come from a direction, and plays them. Seeded noise is
 * shaped for each ear by a level that depends on azimuth and distance and by a one-pole low-pass;
 * a fixed position also delays the far ear, while a moving one recomputes its placement for each
 * sample. The play functions read the engine's rate, render the whole signal into memory and hand
 * both channels to start_playback.
 */
#include "audio/test_signals/spatial_test_signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

#include "audio/test_signals/test_noise.h"
#include "util/convert.h"

namespace ondara {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Head radius 0.0875 m over 343 m/s.
constexpr float kInterauralSeconds = 0.00025510203f;

// Gains and low-pass of one source position, per ear.
struct Placement {
  float left = 0.0f;  // (1 − k)·distance gain·ear gain
  float right = 0.0f;
  float k = 0.0f;  // one-pole low-pass feedback
};

float usable_distance(float d) {
  if (!(d > 0.0f)) return 0.0f;  // negative, zero or NaN
  // Infinity becomes the largest float, so later arithmetic starts from a finite distance.
  return std::min(d, std::numeric_limits<float>::max());
}

// The squares of the two ear gains add up to 1: at azimuth 0 both are about 0.707, at 90 the right
// is 1 and the left 0. Distance 2 scales both by 1 / 1.7, about 0.59.
Placement place(float azimuth, float elevation, float distance, float rate) {
  const float p = std::clamp(std::sin(azimuth * kPi / 180.0f), -1.0f, 1.0f);
  const float gain_r = std::sqrt((1.0f + p) / 2.0f);
  const float gain_l = std::sqrt((1.0f - p) / 2.0f);
  const float gain_d = 1.0f / (0.35f * distance + 1.0f);
  const float base = std::fabs(azimuth) <= 90.0f ? 9000.0f : 4500.0f;
  // Height raises the corner; distance and a rear position lower it. Straight ahead at distance 2
  // gives 9000 / 1.333 = 6750 Hz, directly behind 3375 Hz.
  float corner = (elevation / 90.0f * 0.4f + 1.0f) * base / (distance / 6.0f + 1.0f);
  // The cap is applied last, so at very low rates it wins over the 200 Hz minimum and the corner
  // stays below half the rate.
  corner = std::min(0.49f * rate, std::max(200.0f, corner));
  const float k = std::exp(-2.0f * kPi * corner / rate);
  // The factor 1 - k cancels the filter's gain of 1 / (1 - k) for steady input, so moving the
  // corner does not change the level of the lowest frequencies.
  return {(1.0f - k) * gain_d * gain_l, (1.0f - k) * gain_d * gain_r, k};
}

float queue_sample(float y) {
  const float v = 0.9f * y;
  // Tested before the clamp, which would let NaN through and turn infinity into full scale.
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

uint64_t signal_frames(uint32_t duration_ms, float rate) {
  // A duration of 0 counts as 1 ms. At 48000 Hz, 250 ms gives 12000 frames.
  const uint32_t ms = std::clamp<uint32_t>(duration_ms, 1, kMaxTestSignalMs);
  return saturating_cast<uint64_t>(static_cast<float>(ms) * rate / 1000.0f);
}

// Distance is left out, so the same sound at another distance keeps its seed. Setting the lowest
// bit keeps the seed from being zero.
uint32_t fixed_seed(float azimuth, float elevation, uint32_t sound_type, uint32_t duration_ms) {
  const auto a = static_cast<uint32_t>(saturating_cast<int32_t>(azimuth));
  const auto e = static_cast<uint32_t>(saturating_cast<int32_t>(elevation));
  return ((sound_type + 1u) ^ (duration_ms * 0x85EBCA77u) ^ (a * 0x9E3779B1u) ^ (e * 40503u)) | 1u;
}

struct PathPoint {
  float azimuth = 0.0f;
  float elevation = 0.0f;
  float distance = 2.0f;
};

// u runs from 0 to 1 over the signal. Patterns 0 and 1 sweep between -80 and 80 degrees, 2 and 3
// make a full turn, 4 approaches from 5 to 0.4 and retreats, 5 climbs from -30 to 90 degrees and
// returns; other values stay straight ahead.
PathPoint path_point(uint32_t pattern, float u) {
  const float v = 1.0f - std::fabs(2.0f * u - 1.0f);  // 0 → 1 → 0
  switch (pattern) {
    case 0:
      return {160.0f * u - 80.0f};
    case 1:
      return {-160.0f * u + 80.0f};
    case 2:
      return {360.0f * u - 180.0f};
    case 3:
      return {-360.0f * u + 180.0f};
    case 4:
      return {0.0f, 0.0f, std::max(0.4f, 5.0f - 4.6f * v)};
    case 5:
      return {0.0f, 120.0f * v - 30.0f};
    default:
      return {};
  }
}

float engine_rate(EngineShared& engine) {
  // Held only for this read; rendering happens after the lock is released.
  std::lock_guard lock(engine.mutex);
  return engine.state.sample_rate;
}

}  // namespace

SpatialTestSignal render_spatial_sound(float rate, float azimuth, float elevation, float distance,
                                       uint32_t sound_type, uint32_t duration_ms) {
  uint32_t state = fixed_seed(azimuth, elevation, sound_type, duration_ms);
  const uint64_t n = signal_frames(duration_ms, rate);
  const std::vector<float> x = generate_test_noise(test_noise_kind(sound_type), n, rate, state);

  const Placement p = place(azimuth, elevation, usable_distance(distance), rate);
  // The ear away from the source hears it `delay` samples late.
  const float t = kInterauralSeconds * std::sin(azimuth * kPi / 180.0f) * rate;
  // At 48000 Hz and azimuth 90, t is about 12.24, which gives 12 samples. The sign of t picks the
  // late ear: positive means the source is on the right.
  const uint64_t delay = saturating_cast<uint64_t>(std::round(std::fabs(t)));
  const bool left_late = t >= 0.0f;

  SpatialTestSignal out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  float y_l = 0.0f, y_r = 0.0f;
  for (uint64_t i = 0; i < n; ++i) {
    // Until the delayed signal arrives, the late ear repeats the first sample, which also keeps
    // the index from going below zero.
    const float late = i < delay ? x[0] : x[i - delay];
    const float x_l = left_late ? late : x[i];
    const float x_r = left_late ? x[i] : late;
    y_l = p.left * x_l + p.k * y_l;
    y_r = p.right * x_r + p.k * y_r;
    out.left[i] = queue_sample(y_l);
    out.right[i] = queue_sample(y_r);
  }
  return out;
}

SpatialTestSignal render_spatial_motion(float rate, uint32_t pattern, uint32_t duration_ms) {
  uint32_t state = ((pattern * 0x9E3779B1u) ^ (duration_ms + 7u)) | 1u;
  const uint64_t n = signal_frames(duration_ms, rate);
  const std::vector<float> x = generate_test_noise(TestNoiseKind::PinkAlt, n, rate, state);

  SpatialTestSignal out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  // Lets the path position reach 1 on the last frame; the minimum of 2 avoids 0 / 0 for a single
  // frame.
  const float last = static_cast<float>(std::max<uint64_t>(n, 2) - 1);
  float y_l = 0.0f, y_r = 0.0f;
  for (uint64_t i = 0; i < n; ++i) {
    const PathPoint at = path_point(pattern, static_cast<float>(i) / last);
    const Placement p = place(at.azimuth, at.elevation, at.distance, rate);
    // The filter memory carries over while gains and k change, so the noise runs on without
    // restarts. Both ears read the same x[i]: motion is conveyed by level and tone, without a
    // delay between the ears.
    y_l = p.left * x[i] + p.k * y_l;
    y_r = p.right * x[i] + p.k * y_r;
    out.left[i] = queue_sample(y_l);
    out.right[i] = queue_sample(y_r);
  }
  return out;
}

void play_test_spatial_sound(EngineShared& engine, float azimuth, float elevation, float distance,
                             uint32_t sound_type, uint32_t duration_ms) {
  const float rate = engine_rate(engine);
  SpatialTestSignal signal =
      render_spatial_sound(rate, azimuth, elevation, distance, sound_type, duration_ms);
  start_playback(engine, std::move(signal.left), std::move(signal.right));
}

void play_test_spatial_motion(EngineShared& engine, uint32_t pattern, uint32_t duration_ms) {
  const float rate = engine_rate(engine);
  SpatialTestSignal signal = render_spatial_motion(rate, pattern, duration_ms);
  start_playback(engine, std::move(signal.left), std::move(signal.right));
}

}  // namespace ondara
