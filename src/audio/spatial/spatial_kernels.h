#pragma once
// The spatial stage's hot loops over plain arrays, each in a baseline build
// and an AVX2/FMA build chosen by active_simd_level() (equal within float
// rounding). None allocates.
#include <complex>
#include <cstddef>

namespace ondara {

// out[k] = a[k] · b[k] for n complex values; out overlaps neither.
void multiply_spectra(const std::complex<float>* a, const std::complex<float>* b,
                      std::complex<float>* out, size_t n);

// acc[k] += a[k] · b[k] for n complex values; acc overlaps neither.
void multiply_add_spectra(const std::complex<float>* a, const std::complex<float>* b,
                          std::complex<float>* acc, size_t n);

// One reflection path's block from its signal's three band rings, read as
// contiguous spans from the older sample of the first output on:
// out[i] += Σ gain[band] · ((1 - frac) · band[i + 1] + frac · band[i])
// for i < n (each span holds n + 1 samples).
struct ReflectionTap {
  const float* low = nullptr;
  const float* mid = nullptr;
  const float* high = nullptr;
  float frac = 0.0f;
  float low_gain = 0.0f, mid_gain = 0.0f, high_gain = 0.0f;
};
void mix_reflection(const ReflectionTap& tap, size_t n, float* out);

}  // namespace ondara
