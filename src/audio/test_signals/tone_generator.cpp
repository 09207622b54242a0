/*
 * Turns the ToneSpec in the engine state into one output value per call. Fades, warble and pulse
 * are read from the counters and phases as they stand, the sines are summed, and the phases and
 * counters then move on for the next call. Partials replace the base sine along with its pulse and
 * warble, while the second sine is added to either.
 */
#include "audio/test_signals/tone_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ondara {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

float frac(float x) { return x - std::trunc(x); }

float sine_of_cycles(float cycles) { return std::sin(kTwoPi * cycles); }

float fade_in(const ToneSpec& t) {
  if (t.ramp_samples > 0 && t.elapsed_samples < t.ramp_samples) {
    return static_cast<float>(t.elapsed_samples) / static_cast<float>(t.ramp_samples);
  }
  return 1.0f;
}

// With a ramp of 480, 240 frames left give 0.5 and 0 left give silence. An untimed tone has no
// count and stays at 1.
float fade_out(const ToneSpec& t) {
  if (t.ramp_samples > 0 && t.total_samples > 0 && t.remaining_samples &&
      *t.remaining_samples < t.ramp_samples) {
    return static_cast<float>(*t.remaining_samples) / static_cast<float>(t.ramp_samples);
  }
  return 1.0f;
}

// Raised-cosine pulse envelope of the base sine.
float pulse_envelope(const ToneSpec& t) {
  if (t.burst_period_samples == 0) return 1.0f;
  const float pos = static_cast<float>(t.elapsed_samples % t.burst_period_samples);
  // A period of 12480 at duty 0.65384614 sounds for about 8160 frames; with an edge of 288,
  // position 144 gives x = 0.5 and an envelope of 0.5.
  const float on = static_cast<float>(t.burst_period_samples) * t.burst_duty;
  if (pos >= on) return 0.0f;
  const float r = static_cast<float>(std::max<uint32_t>(t.burst_ramp_samples, 1));
  float x = std::min(pos / r, (on - pos) / r);
  if (std::isnan(x)) x = pos / r;
  x = std::clamp(x, 0.0f, 1.0f);
  return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * x);
}

float partial_sum(ToneSpec& t, float rate) {
  float sum = 0.0f;
  const uint64_t n = std::min(t.partial_count, kMaxPartials);
  for (uint64_t k = 0; k < n; ++k) {
    sum += sine_of_cycles(t.partial_phase[k]);
    t.partial_phase[k] = frac(t.partial_phase[k] + t.partial_freq_hz[k] / rate);
  }
  return t.amplitude * sum;
}

}  // namespace

float render_tone_frame(EngineState& state) {
  ToneSpec& t = state.tone;
  const float rate = state.sample_rate;
  const float f_in = fade_in(t);
  const float f_out = fade_out(t);
  const float warble =
      t.warble_depth > 0.0f ? 1.0f + t.warble_depth * sine_of_cycles(t.warble_phase) : 1.0f;
  const float envelope = pulse_envelope(t);

  float s =
      t.partial_count > 0 ? partial_sum(t, rate) : envelope * t.amplitude * sine_of_cycles(t.phase);
  if (t.second_amplitude > 0.0f) {
    s += t.second_amplitude * sine_of_cycles(t.second_phase);
    t.second_phase = frac(t.second_phase + t.second_freq_hz / rate);
  }
  // Base and second sine at amplitude 1 can add up to 2; halving brings that back to 1.
  s *= 0.5f;

  t.phase = frac(t.phase + warble * t.freq_hz / rate);
  if (t.warble_rate_hz > 0.0f) t.warble_phase = frac(t.warble_phase + t.warble_rate_hz / rate);
  // Held at the maximum, since wrapping to 0 would run the fade-in again in a long untimed tone.
  if (t.elapsed_samples != std::numeric_limits<uint32_t>::max()) ++t.elapsed_samples;
  // Zero is tested before the decrement: a count of 2 plays at 2, 1 and 0, and the mode changes on
  // the third frame.
  if (t.remaining_samples) {
    if (*t.remaining_samples == 0) {
      state.mode = EngineMode::Idle;
    } else {
      --*t.remaining_samples;
    }
  }

  float fade = std::min(f_in, f_out);
  if (std::isnan(fade)) fade = f_in;
  const float o = s * fade;
  // Tested before the clamp, because std::clamp lets a NaN through.
  if (!std::isfinite(o)) return 0.0f;
  return std::clamp(o, -1.0f, 1.0f);
}

}  // namespace ondara
