#pragma once
// Short vectors of the compiler's vector extension: one SSE register each on
// x86 (NEON on ARM). Arithmetic on them is lane by lane, each lane exactly as
// the scalar operation.
#include <cstdint>

namespace ondara {

using Float2 = float __attribute__((vector_size(8)));
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Double2 = double __attribute__((vector_size(16)));

}  // namespace ondara
