#pragma once
// ToneSpec: the settings of the one tone generator, held in EngineState and
// written whole by each tone operation under the engine mutex. The output
// block driver asks the generator for one value per frame while the mode is
// Tone (render_tone_frame).
#include <array>
#include <cstdint>
#include <optional>

namespace ondara {

inline constexpr uint64_t kMaxPartials = 11;

struct ToneSpec {
  // Frames still to play of a timed tone; none for a tone that runs until
  // stopped.
  std::optional<uint32_t> remaining_samples;
  // 0: the base sine sounds; 1…11: that many partials sound instead.
  uint64_t partial_count = 0;
  float freq_hz = 0.0f;
  float amplitude = 0.0f;  // peak of the base sine, or of each partial
  float phase = 0.0f;      // cycles
  // A steady second sine (the masker); amplitude 0 switches it off.
  float second_freq_hz = 0.0f;
  float second_amplitude = 0.0f;
  float second_phase = 0.0f;
  uint32_t total_samples = 0;    // whole length of a timed tone; 0 untimed
  uint32_t ramp_samples = 0;     // fade-in and fade-out length
  uint32_t elapsed_samples = 0;  // saturates at its maximum
  float gain_l = 1.0f;
  float gain_r = 1.0f;
  // Frequency modulation of the base sine: relative depth, rate, phase.
  float warble_depth = 0.0f;
  float warble_rate_hz = 0.0f;
  float warble_phase = 0.0f;
  // On/off pulsing of the base sine; period 0 = continuous.
  uint32_t burst_period_samples = 0;
  float burst_duty = 1.0f;
  uint32_t burst_ramp_samples = 0;  // raised-cosine edge of each pulse
  std::array<float, kMaxPartials> partial_freq_hz{};
  std::array<float, kMaxPartials> partial_phase{};
};

}  // namespace ondara
