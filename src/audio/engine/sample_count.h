#pragma once
// Sample counts from 32-bit float products such as 0.005·rate: truncated
// toward zero, negative and NaN give 0, values beyond the range saturate.
#include <cmath>
#include <cstdint>
#include <limits>

namespace ondara {

inline uint64_t samples_from_float(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace ondara
