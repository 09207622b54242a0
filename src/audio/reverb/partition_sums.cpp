/*
 * Multiplies stored input spectra with a response's partitions and leaves one accumulated half
 * spectrum per ear in the output. sum_partitions takes one bin block at a time, splits the walk
 * where the ring wraps and hands both pieces to a scalar or AVX2 kernel, which adds into the same
 * accumulator. The Nyquist bin is stored apart from the blocks and summed in a closing scalar
 * loop.
 */
#include "audio/reverb/partition_sums.h"

#include <algorithm>

#include "util/simd_level.h"

#if ONDARA_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace ondara {
namespace {

// acc (left re, left im, right re, right im × 16) += x · h over `steps`
// consecutive partitions of one bin block.
void sum_steps_baseline(const float* __restrict x, const float* __restrict h, size_t steps,
                        float* __restrict acc) {
  for (size_t s = 0; s < steps; ++s, x += kDelayStep, h += kResponseStep) {
    for (size_t k = 0; k < kBinBlock; ++k) {
      const float xr = x[k], xi = x[kBinBlock + k];
      const float lr = h[k], li = h[kBinBlock + k], rr = h[2 * kBinBlock + k],
                  ri = h[3 * kBinBlock + k];
      // Complex multiplication by parts: (1 + 2i)(3 + 4i) adds −5 to the real sum and 10 to the
      // imaginary one.
      acc[k] += xr * lr - xi * li;
      acc[kBinBlock + k] += xr * li + xi * lr;
      acc[2 * kBinBlock + k] += xr * rr - xi * ri;
      acc[3 * kBinBlock + k] += xr * ri + xi * rr;
    }
  }
}

#if ONDARA_HAVE_AVX2_KERNELS
// The same with the 16 bins' accumulators in eight registers for the whole walk.
ONDARA_AVX2 void sum_steps_avx2(const float* __restrict x, const float* __restrict h, size_t steps,
                                float* __restrict acc) {
  // Register pairs hold left re, left im, right re and right im, with bins 0 to 7 in the even one
  // and 8 to 15 in the odd. The aligned loads need x, h and acc on 32-byte boundaries.
  __m256 a[8];
  for (size_t j = 0; j < 8; ++j) a[j] = _mm256_load_ps(acc + 8 * j);
  for (size_t s = 0; s < steps; ++s, x += kDelayStep, h += kResponseStep) {
    for (size_t half = 0; half < 2; ++half) {
      const __m256 xr = _mm256_load_ps(x + 8 * half), xi = _mm256_load_ps(x + 16 + 8 * half);
      const __m256 lr = _mm256_load_ps(h + 8 * half), li = _mm256_load_ps(h + 16 + 8 * half);
      const __m256 rr = _mm256_load_ps(h + 32 + 8 * half), ri = _mm256_load_ps(h + 48 + 8 * half);
      a[0 + half] = _mm256_add_ps(a[0 + half], _mm256_fmsub_ps(xr, lr, _mm256_mul_ps(xi, li)));
      a[2 + half] = _mm256_add_ps(a[2 + half], _mm256_fmadd_ps(xr, li, _mm256_mul_ps(xi, lr)));
      a[4 + half] = _mm256_add_ps(a[4 + half], _mm256_fmsub_ps(xr, rr, _mm256_mul_ps(xi, ri)));
      a[6 + half] = _mm256_add_ps(a[6 + half], _mm256_fmadd_ps(xr, ri, _mm256_mul_ps(xi, rr)));
    }
  }
  for (size_t j = 0; j < 8; ++j) _mm256_store_ps(acc + 8 * j, a[j]);
}
#endif

}  // namespace

void sum_partitions(const SpectrumRing& ring, const RoomImpulseResponse& response,
                    PartitionSums& out) {
  const size_t partitions = response.partitions;
  // The ring wraps once at most: partitions [0, first) from `newest` on, the
  // rest from slot 0.
  const size_t first = std::min(partitions, ring.slots - ring.newest);
#if ONDARA_HAVE_AVX2_KERNELS
  const bool avx2 = active_simd_level() == SimdLevel::avx2;
#endif
  for (size_t b = 0; b < kBinBlocks; ++b) {
    // Starts at zero for each block and is shared by both walks below, so the second continues the
    // first one's sums.
    alignas(64) float acc[kResponseStep] = {};
    const float* x = ring.spectra + b * ring.slots * kDelayStep;
    const float* h = response.bin_block(b);
    auto walk = [&](const float* xs, const float* hs, size_t steps) {
#if ONDARA_HAVE_AVX2_KERNELS
      if (avx2) return sum_steps_avx2(xs, hs, steps, acc);
#endif
      sum_steps_baseline(xs, hs, steps, acc);
    };
    // With 10 slots, newest 7 and 5 partitions, the first walk pairs slots 7 to 9 with partitions
    // 0 to 2, and the second pairs slots 0 and 1 with partitions 3 and 4. Without a wrap the
    // second has zero steps.
    walk(x + ring.newest * kDelayStep, h, first);
    walk(x, h + first * kResponseStep, partitions - first);
    const size_t at = b * kBinBlock;
    std::copy_n(acc, kBinBlock, out.left_re + at);
    std::copy_n(acc + kBinBlock, kBinBlock, out.left_im + at);
    std::copy_n(acc + 2 * kBinBlock, kBinBlock, out.right_re + at);
    std::copy_n(acc + 3 * kBinBlock, kBinBlock, out.right_im + at);
  }
  // Bin 256 is real in both.
  float left = 0.0f, right = 0.0f;
  for (size_t i = 0; i < partitions; ++i) {
    // Follows the same wrap as the walks; the response stores left and right interleaved.
    const float x = ring.nyquist[i < first ? ring.newest + i : i - first];
    left += x * response.nyquist[2 * i];
    right += x * response.nyquist[2 * i + 1];
  }
  out.left_nyquist = left;
  out.right_nyquist = right;
}

}  // namespace ondara
