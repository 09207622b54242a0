#pragma once
// Float-to-integer conversions that never invoke undefined behaviour: the
// value is truncated toward zero, NaN gives 0 and anything outside the target
// type saturates at its nearest limit.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace ondara {

template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F x) {
  using limits = std::numeric_limits<Int>;
  if (x != x) return 0;
  // 2^digits is exactly representable in every floating type and is the
  // first value past the largest integer of the target type.
  const F past_max = std::ldexp(F(1), limits::digits);
  if (x >= past_max) return limits::max();
  if constexpr (limits::is_signed) {
    if (x <= -past_max) return limits::min();
  } else {
    if (x <= F(0)) return 0;
  }
  return static_cast<Int>(x);
}

// Frames in `ms` milliseconds at `rate` frames per second: ms × rate / 1000
// in 32-bit float, truncated toward zero and saturated.
inline uint64_t ms_to_frames(float ms, float rate) {
  return saturating_cast<uint64_t>(ms * rate / 1000.0f);
}

}  // namespace ondara
