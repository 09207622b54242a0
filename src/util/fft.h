#pragma once
// Fast Fourier transforms over FFTW single precision. Plans are made once per
// size with FFTW_ESTIMATE (results repeat exactly), cached process-wide and
// shared; executing a made plan is thread-safe and, for sizes without a large
// prime factor (FFTW allocates for those), does not allocate, so the audio
// threads may call the transforms. Both directions are unscaled: an inverse
// after a forward multiplies by n.
//
// Alignment: every size has two plan sets. When every array of a call starts
// on a kFftAlignment (64-byte) boundary the aligned plans run, which use the
// processor's vector units (a 512-point transform about 6× faster); any other
// array still works through plans made for unaligned data. Keep transform
// buffers in FftBuffer (a vector) or FftArray (a fixed array), or declare them
// alignas(kFftAlignment). The two plan sets agree within float rounding; for
// a given alignment the results repeat exactly.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace ondara {

inline constexpr size_t kFftAlignment = 64;

inline bool fft_aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % kFftAlignment == 0;
}

// A standard allocator whose blocks start on a kFftAlignment boundary.
template <class T>
struct FftAllocator {
  using value_type = T;
  FftAllocator() = default;
  template <class U>
  FftAllocator(const FftAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kFftAlignment}));
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t{kFftAlignment}); }
  template <class U>
  bool operator==(const FftAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using FftBuffer = std::vector<T, FftAllocator<T>>;

// A fixed array that starts on a kFftAlignment boundary wherever it lives.
template <class T, size_t N>
struct alignas(kFftAlignment) FftArray : std::array<T, N> {};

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
  struct PlanSet;
  explicit Fft(size_t n, std::unique_ptr<Plans> plans);
  ~Fft();

 private:
  size_t n_;
  std::unique_ptr<Plans> plans_;
};

}  // namespace ondara
