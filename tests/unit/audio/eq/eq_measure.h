#pragma once
// Runs designed sections over test signals and measures the response, so the
// EQ tests assert what a listener would hear rather than coefficients.
#include <span>
#include <vector>

#include "audio/eq/biquad_design.h"
#include "support/signal.h"

namespace ondara::test {

// The signal through the sections in order (direct form I, double state).
inline std::vector<float> filter_through(std::span<const BiquadCoeffs> sections,
                                         std::vector<float> x) {
  for (const BiquadCoeffs& s : sections) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : x) {
      const double in = v;
      const double out = s.b0 * in + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = out;
      v = static_cast<float>(out);
    }
  }
  return x;
}

// Steady-state gain in dB of the sections at `freq`: one second of sine,
// measured over its second half.
inline double measured_db(std::span<const BiquadCoeffs> sections, double freq, double rate) {
  const size_t n = static_cast<size_t>(rate);
  auto in = sine(freq, rate, n);
  auto out = filter_through(sections, in);
  std::span<const float> tail_in(in.data() + n / 2, n / 2), tail_out(out.data() + n / 2, n / 2);
  return to_db(gain_at(tail_in, tail_out, freq, rate));
}

inline double measured_db(const BiquadCoeffs& section, double freq, double rate) {
  return measured_db(std::span<const BiquadCoeffs>(&section, 1), freq, rate);
}

}  // namespace ondara::test
