/*
 * Detects the processor's level and caches it in g_simd_level, which the kernels' choice is read
 * from; a test can overwrite it.
 */
#include "util/simd_level.h"

namespace ondara {

SimdLevel supported_simd_level() {
#if ONDARA_HAVE_AVX2_KERNELS
  __builtin_cpu_init();  // static constructors may ask before libgcc's has run
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2 ? SimdLevel::avx2 : SimdLevel::baseline;
#else
  return SimdLevel::baseline;
#endif
}

namespace detail {
SimdLevel first_simd_level() {
  const SimdLevel level = supported_simd_level();
  int unknown = -1;
  // Replaces only -1, so a level another thread stored meanwhile stands, and the load below
  // returns that one.
  g_simd_level.compare_exchange_strong(unknown, static_cast<int>(level), std::memory_order_relaxed);
  return static_cast<SimdLevel>(g_simd_level.load(std::memory_order_relaxed));
}
}  // namespace detail

void force_baseline_kernels(bool on) {
  const SimdLevel level = on ? SimdLevel::baseline : supported_simd_level();
  detail::g_simd_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

}  // namespace ondara
