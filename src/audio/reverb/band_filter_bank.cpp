/*
 * Computes the coefficients of six filters once, then feeds every sample to all six in parallel.
 * The sections remember earlier samples, so one bank serves one continuous signal.
 */
#include "audio/reverb/band_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondara {

BandFilterBank::BandFilterBank(float sample_rate) {
  constexpr std::array<float, kOctaveBands> kFrequencies = {176.75f, 250.0f,  500.0f,
                                                            1000.0f, 2000.0f, 2828.854f};
  for (size_t band = 0; band < kOctaveBands; ++band) {
    // The cap keeps the frequency below half the sample rate: at 4000 Hz the top band's ratio of
    // 0.707 becomes 0.49.
    const float w = 2.0f * std::numbers::pi_v<float> *
                    std::min(kFrequencies[band] / sample_rate, 0.49f);
    const float cw = std::cos(w);
    const bool band_pass = band >= 1 && band <= 4;
    // The divisor is 2Q, so band-passes get Q 1.414 and the outer filters 0.707.
    const float alpha = std::sin(w) / (band_pass ? 2.828f : 1.414f);
    const float a0 = 1.0f + alpha;
    float b0, b1, b2;
    if (band == 0) {
      b0 = (1.0f - cw) / 2.0f, b1 = 1.0f - cw, b2 = (1.0f - cw) / 2.0f;
    } else if (band_pass) {
      b0 = alpha, b1 = 0.0f, b2 = -alpha;
    } else {
      b0 = (1.0f + cw) / 2.0f, b1 = -(1.0f + cw), b2 = (1.0f + cw) / 2.0f;
    }
    const Section s{b0 / a0, b1 / a0, b2 / a0, -2.0f * cw / a0, (1.0f - alpha) / a0};
    // Two copies share coefficients but each keeps its own history.
    sections_[band] = {s, s};
  }
}

std::array<float, kOctaveBands> BandFilterBank::process(float x) {
  std::array<float, kOctaveBands> out;
  for (size_t band = 0; band < kOctaveBands; ++band)
    out[band] = sections_[band][1].run(sections_[band][0].run(x));
  return out;
}

}  // namespace ondara
