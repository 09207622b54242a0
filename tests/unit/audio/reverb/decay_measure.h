#pragma once
// Reverberation time of a response in one octave band: the response through
// an octave band-pass (two cookbook sections, Q 1.414), Schroeder's backward
// energy integral, a least-squares line through −5 … −35 dB (T30).
#include <cmath>
#include <numbers>
#include <vector>

namespace ondara::test {

inline std::vector<double> octave_band(const std::vector<float>& x, double centre, double rate) {
  const double w = 2.0 * std::numbers::pi * centre / rate;
  const double alpha = std::sin(w) / (2.0 * 1.414);
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0,
               a2 = (1.0 - alpha) / a0;
  std::vector<double> y(x.begin(), x.end());
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = out;
      v = out;
    }
  }
  return y;
}

inline double t30(const std::vector<float>& response, double centre, double rate) {
  const auto y = octave_band(response, centre, rate);
  std::vector<double> integral(y.size());
  double sum = 0;
  for (size_t i = y.size(); i-- > 0;) integral[i] = sum += y[i] * y[i];
  const double total = integral[0];
  double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    const double level = 10.0 * std::log10(integral[i] / total);
    if (level > -5.0 || level < -35.0) continue;
    const double t = double(i) / rate;
    n += 1, st += t, sl += level, stt += t * t, stl += t * level;
  }
  const double slope = (n * stl - st * sl) / (n * stt - st * st);
  return -60.0 / slope;
}

}  // namespace ondara::test
