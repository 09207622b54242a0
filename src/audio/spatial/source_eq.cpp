/*
 * Runs a signal through four biquad filters in series. design() turns a band's stored gain and the
 * sample rate into coefficients and leaves the filter states alone, so a gain change keeps the
 * signal history. process() feeds each band's output to the next, or returns the input untouched
 * while the bypass flag worked out by set_gains() holds.
 */
#include "audio/spatial/source_eq.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"

namespace ondara {
namespace {

constexpr std::array<float, 4> kFrequencies{200.0f, 800.0f, 3500.0f, 10000.0f};
constexpr float kShelfSlope = 0.707f;
constexpr float kPeakQ = 1.0f;

}  // namespace

SourceEq::SourceEq(float rate) : sample_rate_(rate) {
  for (size_t k = 0; k < 4; ++k) design(k);
}

void SourceEq::set_gains(const std::array<float, 4>& gains_db) {
  for (size_t k = 0; k < 4; ++k) {
    // The finite test comes first because std::clamp would let a NaN through.
    const float g = std::isfinite(gains_db[k]) ? std::clamp(gains_db[k], -12.0f, 12.0f) : 0.0f;
    if (std::fabs(g - gains_db_[k]) > 0.0001f) {
      gains_db_[k] = g;
      design(k);
    }
  }
  bypass_ = std::all_of(gains_db_.begin(), gains_db_.end(), [](float g) { return std::fabs(g) < 0.01f; });
}

void SourceEq::set_rate(float rate) {
  sample_rate_ = rate;
  for (size_t k = 0; k < 4; ++k) design(k);
}

void SourceEq::design(size_t k) {
  // Square root of the linear gain: +12 dB gives about 2, and a peak band reaches its square,
  // about 4, at the centre. At 0 dB it is 1, so numerator and denominator match and the band
  // changes nothing.
  const double a = std::pow(10.0, gains_db_[k] / 40.0);
  const double w0 = 2.0 * kPi * kFrequencies[k] / sample_rate_;
  const double cw = std::cos(w0), sw = std::sin(w0);
  double b0, b1, b2, a0, a1, a2;
  if (k == 1 || k == 2) {
    const double alpha = sw / (2.0 * kPeakQ);
    b0 = 1 + alpha * a;
    b1 = -2 * cw;
    b2 = 1 - alpha * a;
    a0 = 1 + alpha / a;
    a1 = -2 * cw;
    a2 = 1 - alpha / a;
  } else {
    const double alpha = sw / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / kShelfSlope - 1.0) + 2.0);
    const double beta = 2.0 * std::sqrt(a) * alpha;
    if (k == 0) {
      b0 = a * ((a + 1) - (a - 1) * cw + beta);
      b1 = 2 * a * ((a - 1) - (a + 1) * cw);
      b2 = a * ((a + 1) - (a - 1) * cw - beta);
      a0 = (a + 1) + (a - 1) * cw + beta;
      a1 = -2 * ((a - 1) + (a + 1) * cw);
      a2 = (a + 1) + (a - 1) * cw - beta;
    } else {
      b0 = a * ((a + 1) + (a - 1) * cw + beta);
      b1 = -2 * a * ((a - 1) + (a + 1) * cw);
      b2 = a * ((a + 1) + (a - 1) * cw - beta);
      a0 = (a + 1) - (a - 1) * cw + beta;
      a1 = 2 * ((a - 1) - (a + 1) * cw);
      a2 = (a + 1) - (a - 1) * cw - beta;
    }
  }
  Band& b = bands_[k];
  b.b0 = static_cast<float>(b0 / a0);
  b.b1 = static_cast<float>(b1 / a0);
  b.b2 = static_cast<float>(b2 / a0);
  b.a1 = static_cast<float>(a1 / a0);
  b.a2 = static_cast<float>(a2 / a0);
}

float SourceEq::process(float x) {
  if (bypass_) return x;
  for (Band& b : bands_) {
    const float y = b.b0 * x + b.s1;
    // Needs s2 from the previous sample, so it must run before s2 is overwritten.
    b.s1 = b.b1 * x - b.a1 * y + b.s2;
    b.s2 = b.b2 * x - b.a2 * y;
    x = y;
  }
  // A non-finite state would feed back into every later sample, so all bands restart from zero.
  if (!std::isfinite(x)) {
    for (Band& b : bands_) b.s1 = b.s2 = 0.0f;
    return 0.0f;
  }
  return x;
}

}  // namespace ondara
