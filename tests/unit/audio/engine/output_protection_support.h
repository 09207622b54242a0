#pragma once
// Measurements shared by the guard and limiter tests.
#include <cmath>
#include <span>

#include "support/signal.h"

namespace ondara::test {

// Largest absolute value of the band-limited signal between its samples,
// found by 8× windowed-sinc interpolation (32 samples each side). Meaningful
// away from the span's first and last 32 samples.
inline double true_peak(std::span<const float> x) {
  constexpr int kHalf = 32, kOver = 8;
  double best = 0.0;
  for (size_t n = kHalf; n + kHalf < x.size(); ++n) {
    for (int p = 0; p < kOver; ++p) {
      const double frac = double(p) / kOver;
      double sum = 0.0;
      for (int k = -kHalf + 1; k <= kHalf; ++k) {
        const double t = double(k) - frac;
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        const double w =
            0.42 + 0.5 * std::cos(kPi * t / kHalf) + 0.08 * std::cos(2 * kPi * t / kHalf);
        sum += x[n + k] * sinc * w;
      }
      best = std::max(best, std::fabs(sum));
    }
  }
  return best;
}

}  // namespace ondara::test
