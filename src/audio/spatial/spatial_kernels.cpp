/*
 * Multiplies complex spectra and mixes delayed three-band signals, one block per call. The public
 * functions view complex arrays as plain floats and pick a build on each call: AVX2 when it is
 * compiled in and active_simd_level() reports it, else the baseline. The AVX2 loops handle whole
 * registers and leave the remainder to the baseline, so n may be any count, zero included. Their
 * loads and stores are unaligned, so callers owe no alignment.
 */
#include "audio/spatial/spatial_kernels.h"

#include "util/simd_level.h"

#if ONDARA_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace ondara {
namespace {

// The product as std::complex forms it for finite values, without its
// infinity and NaN recovery (which keeps the compiler from vectorising).
void multiply_spectra_baseline(const float* __restrict a, const float* __restrict b,
                               float* __restrict out, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
    out[2 * k] = ar * br - ai * bi;
    out[2 * k + 1] = ar * bi + ai * br;
  }
}

void multiply_add_spectra_baseline(const float* __restrict a, const float* __restrict b,
                                   float* __restrict acc, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
    // Adds to what acc already holds, so a sum over several products has to start from a cleared
    // acc.
    acc[2 * k] += ar * br - ai * bi;
    acc[2 * k + 1] += ar * bi + ai * br;
  }
}

void mix_reflection_baseline(const ReflectionTap& t, size_t n, float* __restrict out) {
  const float* __restrict low = t.low;
  const float* __restrict mid = t.mid;
  const float* __restrict high = t.high;
  // Index i + 1 is the newer sample. With frac 0.25, an older 4 and a newer 8 give 0.75 · 8 + 0.25
  // · 4 = 7.
  const float newer = 1.0f - t.frac, older = t.frac;
  for (size_t i = 0; i < n; ++i) {
    const float l = newer * low[i + 1] + older * low[i];
    const float m = newer * mid[i + 1] + older * mid[i];
    const float h = newer * high[i + 1] + older * high[i];
    out[i] += t.low_gain * l + t.mid_gain * m + t.high_gain * h;
  }
}

#if ONDARA_HAVE_AVX2_KERNELS
// Four complex values per register: (ar·br − ai·bi, ai·br + ar·bi).
ONDARA_AVX2 void multiply_spectra_avx2(const float* a, const float* b, float* out, size_t n) {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256 x = _mm256_loadu_ps(a + 2 * k), y = _mm256_loadu_ps(b + 2 * k);
    const __m256 y_re = _mm256_moveldup_ps(y), y_im = _mm256_movehdup_ps(y);
    // 0xB1 swaps the real and imaginary part within each pair, which lines up ai with bi and ar
    // with bi for the cross terms.
    const __m256 x_swapped = _mm256_permute_ps(x, 0xB1);
    // fmaddsub subtracts in even lanes and adds in odd ones, just the signs a complex product
    // needs: (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 6 + 4 = 10.
    _mm256_storeu_ps(out + 2 * k, _mm256_fmaddsub_ps(x, y_re, _mm256_mul_ps(x_swapped, y_im)));
  }
  // k counts complex values but the pointers step in floats, hence 2 * k. For n = 10 the loop
  // stops at k = 8 and the last two values start at float 16.
  multiply_spectra_baseline(a + 2 * k, b + 2 * k, out + 2 * k, n - k);
}

ONDARA_AVX2 void multiply_add_spectra_avx2(const float* a, const float* b, float* acc, size_t n) {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256 x = _mm256_loadu_ps(a + 2 * k), y = _mm256_loadu_ps(b + 2 * k);
    const __m256 y_re = _mm256_moveldup_ps(y), y_im = _mm256_movehdup_ps(y);
    const __m256 x_swapped = _mm256_permute_ps(x, 0xB1);
    const __m256 product = _mm256_fmaddsub_ps(x, y_re, _mm256_mul_ps(x_swapped, y_im));
    // The product is completed before acc is added, the same grouping as in the baseline.
    _mm256_storeu_ps(acc + 2 * k, _mm256_add_ps(_mm256_loadu_ps(acc + 2 * k), product));
  }
  multiply_add_spectra_baseline(a + 2 * k, b + 2 * k, acc + 2 * k, n - k);
}

ONDARA_AVX2 void mix_reflection_avx2(const ReflectionTap& t, size_t n, float* out) {
  const __m256 newer = _mm256_set1_ps(1.0f - t.frac), older = _mm256_set1_ps(t.frac);
  const __m256 gl = _mm256_set1_ps(t.low_gain), gm = _mm256_set1_ps(t.mid_gain),
               gh = _mm256_set1_ps(t.high_gain);
  size_t i = 0;
  // The load from i + 1 reaches index i + 8, at most n, which is the last of the n + 1 samples in
  // each span.
  for (; i + 8 <= n; i += 8) {
    const __m256 l = _mm256_fmadd_ps(newer, _mm256_loadu_ps(t.low + i + 1),
                                     _mm256_mul_ps(older, _mm256_loadu_ps(t.low + i)));
    const __m256 m = _mm256_fmadd_ps(newer, _mm256_loadu_ps(t.mid + i + 1),
                                     _mm256_mul_ps(older, _mm256_loadu_ps(t.mid + i)));
    const __m256 h = _mm256_fmadd_ps(newer, _mm256_loadu_ps(t.high + i + 1),
                                     _mm256_mul_ps(older, _mm256_loadu_ps(t.high + i)));
    const __m256 sum = _mm256_fmadd_ps(gh, h, _mm256_fmadd_ps(gm, m, _mm256_mul_ps(gl, l)));
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), sum));
  }
  if (i < n) {
    ReflectionTap rest = t;
    // Moves all three spans by the samples already mixed, so the baseline's i and i + 1 still name
    // the right older and newer pair; gains and frac carry over. For n = 20 it mixes the last 4.
    rest.low += i, rest.mid += i, rest.high += i;
    mix_reflection_baseline(rest, n - i, out + i);
  }
}
#endif

}  // namespace

void multiply_spectra(const std::complex<float>* a, const std::complex<float>* b,
                      std::complex<float>* out, size_t n) {
  // The standard lays out an array of std::complex<float> as alternating real and imaginary
  // floats, which makes this view valid.
  const auto* x = reinterpret_cast<const float*>(a);
  const auto* y = reinterpret_cast<const float*>(b);
  auto* z = reinterpret_cast<float*>(out);
#if ONDARA_HAVE_AVX2_KERNELS
  if (active_simd_level() == SimdLevel::avx2) return multiply_spectra_avx2(x, y, z, n);
#endif
  multiply_spectra_baseline(x, y, z, n);
}

void multiply_add_spectra(const std::complex<float>* a, const std::complex<float>* b,
                          std::complex<float>* acc, size_t n) {
  const auto* x = reinterpret_cast<const float*>(a);
  const auto* y = reinterpret_cast<const float*>(b);
  auto* z = reinterpret_cast<float*>(acc);
#if ONDARA_HAVE_AVX2_KERNELS
  if (active_simd_level() == SimdLevel::avx2) return multiply_add_spectra_avx2(x, y, z, n);
#endif
  multiply_add_spectra_baseline(x, y, z, n);
}

void mix_reflection(const ReflectionTap& tap, size_t n, float* out) {
#if ONDARA_HAVE_AVX2_KERNELS
  if (active_simd_level() == SimdLevel::avx2) return mix_reflection_avx2(tap, n, out);
#endif
  mix_reflection_baseline(tap, n, out);
}

}  // namespace ondara
