#pragma once
// The tagger's front end: 16 kHz mono samples to log-mel energies, 64 mel
// filters (HTK scale, 0–8 kHz, triangles of height 1) over 512-point Hann
// frames every 160 samples, centred with reflected edges, in dB floored 120 dB
// below the loudest value. tools/tagger_model computes the same features for
// training; a test compares the two.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "util/fft.h"

namespace ondara {

inline constexpr size_t kMelBands = 64;
inline constexpr size_t kMelFrameLength = 512;
inline constexpr size_t kMelHop = 160;
inline constexpr size_t kMelBins = kMelFrameLength / 2 + 1;

struct LogMelFrontEnd {
  std::vector<float> window;   // periodic Hann, 512
  std::vector<float> weights;  // kMelBands × kMelBins, filter-major
  std::vector<std::pair<size_t, size_t>>
      spans;  // per filter: its bins with a weight, [first, last)
  std::shared_ptr<const Fft> fft;
  std::vector<float> frame;
  std::vector<std::complex<float>> spectrum;

  static LogMelFrontEnd create();

  static size_t frames_for(size_t samples) { return samples / kMelHop + 1; }

  // Features of `x` (at least one sample) into `feats`: kMelBands rows of
  // frames_for(x.size()) values, filter-major ([64, T]).
  void compute(std::span<const float> x, std::vector<float>& feats);
};

}  // namespace ondara
