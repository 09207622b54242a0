#pragma once
// The energy arriving at the listener per 2 ms interval in six octave bands
// (125 Hz … 4 kHz), with its energy-weighted arrival direction in the
// listener's frame (x right, y front, z up).
#include <array>
#include <cstddef>
#include <vector>

namespace ondara {

inline constexpr size_t kOctaveBands = 6;

struct EnergyHistogram {
  static constexpr size_t kBins = 1499;
  static constexpr float kBinSeconds = 0.002f;
  // Per bin: E_b (0…5), E_b·x′ (6…11), E_b·y′ (12…17), E_b·z′ (18…23).
  static constexpr size_t kValuesPerBin = 24;

  std::vector<float> values = std::vector<float>(kBins * kValuesPerBin, 0.0f);

  float* bin(size_t k) { return values.data() + k * kValuesPerBin; }
  const float* bin(size_t k) const { return values.data() + k * kValuesPerBin; }
  float energy(size_t k, size_t band) const { return bin(k)[band]; }
};

// Reverberation time (seconds) of one band from the Schroeder backward
// integral: a least-squares line through −5 … −35 dB. 0 when the band holds no
// energy or fewer than four points lie in that range, 3 for a non-falling fit,
// at most 20.
float estimate_rt60(const EnergyHistogram& histogram, size_t band);

}  // namespace ondara
