/*
 * Renders mono test noise sample by sample. Each step draws a white value from the caller's
 * xorshift state, runs it through the pink filter and then, by kind, keeps the pink value, shapes
 * it with a pulse or replaces it with a gated white click. The finished buffer is faded at both
 * ends.
 */
#include "audio/test_signals/test_noise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondara {
namespace {

// A state of 0 would stay 0 through all three shifts and give a constant −1, hence the nonzero
// seed.
float next_white(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return static_cast<float>(s) * 2.3283064e-10f * 2.0f - 1.0f;  // s·2^−32·2 − 1
}

// Paul Kellet's refined pink-noise filter over white noise.
struct PinkFilter {
  float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

  float next(float r) {
    b0 = 0.99886f * b0 + 0.0555179f * r;
    b1 = 0.99332f * b1 + 0.0750759f * r;
    b2 = 0.969f * b2 + 0.153852f * r;
    b3 = 0.8665f * b3 + 0.3104856f * r;
    b4 = 0.55f * b4 + 0.5329522f * r;
    b5 = -0.7616f * b5 - 0.016898f * r;
    const float pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * r;
    b6 = 0.115926f * r;
    return pink;
  }
};

void fade_ends(std::vector<float>& x, float rate) {
  const uint64_t n = x.size();
  if (n <= 1) return;
  // At 48000 Hz the ramp is 480 samples; the n / 2 limit keeps the two ramps of a short signal
  // from overlapping.
  const uint64_t m =
      std::min<uint64_t>(std::max<uint64_t>(1, static_cast<uint64_t>(0.01f * rate)), n / 2);
  for (uint64_t j = 0; j < m; ++j) {
    const float g = static_cast<float>(j) / static_cast<float>(m);
    x[j] *= g;
    x[n - 1 - j] *= g;
  }
}

}  // namespace

TestNoiseKind test_noise_kind(uint32_t sound_type) {
  return sound_type >= 5 ? TestNoiseKind::Pink : static_cast<TestNoiseKind>(sound_type);
}

std::vector<float> generate_test_noise(TestNoiseKind kind, uint64_t n, float rate,
                                       uint32_t& state) {
  std::vector<float> x(n, 0.0f);
  PinkFilter pink;
  float pulse_phase = 0.0f;
  const float pulse_step = 4.0f / rate;
  const uint64_t click_period = static_cast<uint64_t>(std::max(0.16f * rate, 0.0f));
  const uint64_t click_width = static_cast<uint64_t>(std::max(0.0025f * rate, 0.0f));
  for (uint64_t i = 0; i < n; ++i) {
    // Drawn for every kind, so the state left after n samples does not depend on the kind.
    const float r = next_white(state);
    float sample = 0.11f * pink.next(r);
    switch (kind) {
      case TestNoiseKind::Pulsed:
      case TestNoiseKind::PulsedAlt: {
        pulse_phase += pulse_step;
        pulse_phase -= std::trunc(pulse_phase);
        const float cycle = 2.0f * std::numbers::pi_v<float> * pulse_phase;
        sample *= std::max(0.0f, 0.5f - 0.5f * std::cos(cycle));
        break;
      }
      case TestNoiseKind::Clicks:
        // At 48000 Hz the first 120 of every 7680 samples carry noise. The period is tested first
        // because a very low rate truncates it to 0, which the modulo cannot take.
        sample = click_period > 0 && i % click_period < click_width ? r : 0.0f;
        break;
      case TestNoiseKind::Pink:
      case TestNoiseKind::PinkAlt:
        break;
    }
    x[i] = sample;
  }
  fade_ends(x, rate);
  return x;
}

}  // namespace ondara
