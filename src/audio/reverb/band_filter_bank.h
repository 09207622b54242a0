#pragma once
// Six octave-band filters (low-pass at 176.75 Hz, band-passes at 250 … 2000 Hz,
// high-pass at 2828.854 Hz), each two identical cookbook biquads in series,
// that split white noise into the tracer's six bands.
#include <array>

#include "audio/reverb/energy_histogram.h"

namespace ondara {

class BandFilterBank {
 public:
  explicit BandFilterBank(float sample_rate);

  // One input sample through all six filters.
  std::array<float, kOctaveBands> process(float x);

 private:
  struct Section {
    float b0, b1, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float run(float x) {
      const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  std::array<std::array<Section, 2>, kOctaveBands> sections_;
};

}  // namespace ondara
