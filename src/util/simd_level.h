#pragma once
// Which build of the hot audio kernels runs. The program targets plain
// x86-64; a few kernels also come in an AVX2/FMA build (functions marked
// ONDARA_AVX2) that runs where the processor has both. The two builds agree
// within float rounding. Reading the level is a relaxed atomic load: audio
// threads may ask every block.
#include <atomic>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ONDARA_HAVE_AVX2_KERNELS 1
#define ONDARA_AVX2 __attribute__((target("avx2,fma")))
#else
#define ONDARA_HAVE_AVX2_KERNELS 0
#define ONDARA_AVX2
#endif

namespace ondara {

enum class SimdLevel { baseline, avx2 };

// What this processor can run.
SimdLevel supported_simd_level();

namespace detail {
// -1 until first asked, then the SimdLevel in use.
inline constinit std::atomic<int> g_simd_level{-1};
SimdLevel first_simd_level();
}  // namespace detail

// The build the kernels use now: the supported one unless a test forced the
// baseline.
inline SimdLevel active_simd_level() {
  const int level = detail::g_simd_level.load(std::memory_order_relaxed);
  return level < 0 ? detail::first_simd_level() : static_cast<SimdLevel>(level);
}

// For tests and benchmarks that compare the builds: the baseline everywhere
// (true) or back to what the processor supports (false).
void force_baseline_kernels(bool on);

}  // namespace ondara
