#pragma once
// The numeric stages of the HRTF set build, with what they share across a
// build prepared once: the FFT plans, the semitone-smoothing ranges of the
// rate's bins and the resampling weights of the rate.
#include <array>
#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "audio/spatial/hrtf_set.h"

namespace ondara {

class Fft;

// Windowed-sinc resampling weights for one input length, rate ratio and
// output length, computed once and applied to every response.
class ResampleKernel {
 public:
  ResampleKernel(size_t in_len, float ratio, size_t out_len);
  std::vector<float> apply(std::span<const float> h) const;

 private:
  struct Output {
    size_t first = 0;
    std::vector<float> weights;
  };
  std::vector<Output> outputs_;
};

class HrtfStages {
 public:
  explicit HrtfStages(float rate);
  ~HrtfStages();

  float bin_width() const { return df_; }
  // Unscaled 512-point spectrum of up to 512 samples padded with zeros.
  Spectrum512 spectrum(std::span<const float> samples) const;
  // Corrected power smoothed over +-1 semitone, as magnitudes with the low
  // end flat below 250 Hz and blended up to 400 Hz.
  std::array<float, kHrtfBins> smoothed(const Spectrum512& x,
                                        const std::array<float, kHrtfBins>& correction) const;
  // The frontal equalisation from the straight-ahead power.
  std::array<float, kHrtfBins> frontal_correction(const std::array<double, kHrtfBins>& power) const;
  // The far ear's high-pass weight (corner 500 Hz) raised to the frontality.
  float bass_cut_weight(size_t k, double frontality) const;
  // 256-sample minimum-phase response of the magnitudes, delayed.
  std::array<float, kHrirLength> min_phase(const std::array<float, kHrtfBins>& m, float delay) const;

 private:
  std::array<double, kHrtfBins> smooth_power(const std::array<double, kHrtfBins>& power) const;

  float df_;
  std::shared_ptr<const Fft> fft_;
  std::array<uint16_t, kHrtfBins> lo_{}, hi_{};
};

}  // namespace ondara
