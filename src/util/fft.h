#pragma once
// Fast Fourier transforms over FFTW single precision. Plans are made once per
// size with FFTW_ESTIMATE (results repeat exactly), cached process-wide and
// shared; executing a made plan is thread-safe and, for sizes without a large
// prime factor (FFTW allocates for those), does not allocate, so the audio
// threads may call the transforms. Both directions are unscaled: an inverse
// after a forward multiplies by n.
#include <complex>
#include <cstddef>
#include <memory>

namespace ondara {

class Fft {
 public:
  // The shared plan set for size n (n ≥ 1). Thread-safe; may allocate the first
  // time a size is asked for, so call it outside the audio callbacks.
  static std::shared_ptr<const Fft> get(size_t n);

  size_t size() const { return n_; }

  // Complex transforms; `in` and `out` hold n values and may be the same array.
  void forward(const std::complex<float>* in, std::complex<float>* out) const;
  void inverse(const std::complex<float>* in, std::complex<float>* out) const;

  // Real transforms: n real samples <-> n/2 + 1 complex bins. `in` and `out`
  // must not overlap. inverse_real does not preserve its input.
  void forward_real(const float* in, std::complex<float>* out) const;
  void inverse_real(std::complex<float>* in, float* out) const;

  struct Plans;
  explicit Fft(size_t n, std::unique_ptr<Plans> plans);
  ~Fft();

 private:
  size_t n_;
  std::unique_ptr<Plans> plans_;
};

}  // namespace ondara
