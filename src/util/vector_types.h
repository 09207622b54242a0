#pragma once
// Short vectors of the compiler's vector extension: one SSE register each on
// x86 (NEON on ARM). Arithmetic on them is lane by lane, each lane exactly as
// the scalar operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ondara {

using Float2 = float __attribute__((vector_size(8)));
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Double2 = double __attribute__((vector_size(16)));

// Lanes 0 and 1 widened to double, in one instruction where there is one
// (the generic conversion compiles to two scalar ones).
inline Double2 widen_low(Float4 v) {
#if defined(__SSE2__)
  return _mm_cvtps_pd(v);
#else
  return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), Double2);
#endif
}

// n copies of v, four at a time (a fill of unknown length stays scalar at
// -O2).
inline void fill_floats(float* out, size_t n, float v) {
  const Float4 four = {v, v, v, v};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) std::memcpy(out + i, &four, sizeof four);
  for (; i < n; ++i) out[i] = v;
}

}  // namespace ondara
