/*
 * Sums one band's energy backwards in time, expresses the sums in decibels below their peak and
 * turns the slope of a fitted line into the time a 60 dB decay takes.
 */
#include "audio/reverb/energy_histogram.h"

#include <algorithm>
#include <cmath>

namespace ondara {

float estimate_rt60(const EnergyHistogram& histogram, size_t band) {
  constexpr size_t kBins = EnergyHistogram::kBins;
  std::array<float, kBins> integral{};
  float sum = 0.0f;
  for (size_t k = kBins; k-- > 0;) {
    sum += histogram.energy(k, band);
    integral[k] = sum;
  }
  const float peak = *std::max_element(integral.begin(), integral.end());
  // The negated test also sends a NaN peak to 0.
  if (!(peak > 0.0f)) return 0.0f;

  double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
  for (size_t k = 0; k < kBins; ++k) {
    if (!(integral[k] > 0.0f)) continue;
    const float level = 10.0f * std::log10(integral[k] / peak);
    if (level < -35.0f || level > -5.0f) continue;
    const double t = double(EnergyHistogram::kBinSeconds * float(k));
    n += 1;
    st += t;
    sl += level;
    stt += t * t;
    stl += t * level;
  }
  if (n < 4) return 0.0f;
  const double slope = (n * stl - st * sl) / (n * stt - st * st);
  if (slope >= 0) return 3.0f;
  // The slope is in dB per second: −30 gives 2 s.
  return float(std::min(20.0, -60.0 / slope));
}

}  // namespace ondara
