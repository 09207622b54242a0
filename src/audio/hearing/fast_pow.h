#pragma once
// pow for positive, normal bases and moderate results, within 2e-5 dB of
// std::pow, in a scalar form and a four-lane form that gives bit-identical
// results: the hearing assist raises a level ratio to a power for every band
// of every sample, and computes a stretch of them side by side.
#include <bit>
#include <cstdint>

#include "util/vector_types.h"

namespace ondara {


namespace fast_pow_detail {

// Near-minimax fit of log2(1 + m) on [0, 1).
template <typename T>
inline T log2_mantissa(T m) {
  return ((((((-0.0245685347f * m + 0.117613084f) * m - 0.272697565f) * m + 0.454508492f) * m -
            0.71731278f) *
               m +
           1.44245353f) *
              m +
          2.44343872e-06f);
}

// Near-minimax fit of 2^f on [0, 1).
template <typename T>
inline T exp2_fraction(T f) {
  return ((((0.00189375406f * f + 0.00894959042f) * f + 0.0558603371f) * f + 0.240141818f) * f +
          0.69315449f) *
             f +
         0.999999898f;
}

}  // namespace fast_pow_detail

// log2 of a positive, normal, finite x.
inline float fast_log2(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const float exponent = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
  const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
  return exponent + fast_pow_detail::log2_mantissa(m);
}

// 2^y for y in [−126, 127].
inline float fast_exp2(float y) {
  int32_t whole = static_cast<int32_t>(y);
  if (y < static_cast<float>(whole)) --whole;
  const float f = y - static_cast<float>(whole);
  return fast_pow_detail::exp2_fraction(f) *
         std::bit_cast<float>(static_cast<uint32_t>(whole + 127) << 23);
}

inline float fast_pow(float base, float exponent) { return fast_exp2(exponent * fast_log2(base)); }

inline Float4 fast_log2(Float4 x) {
  const Int4 bits = std::bit_cast<Int4>(x);
  const Float4 exponent = __builtin_convertvector(((bits >> 23) & 0xff) - 127, Float4);
  const Int4 mantissa_bits = (bits & 0x007fffff) | 0x3f800000;
  const Float4 m = std::bit_cast<Float4>(mantissa_bits) - 1.0f;
  return exponent + fast_pow_detail::log2_mantissa(m);
}

inline Float4 fast_exp2(Float4 y) {
  Int4 whole = __builtin_convertvector(y, Int4);
  whole += (y < __builtin_convertvector(whole, Float4));  // true lanes are −1
  const Float4 f = y - __builtin_convertvector(whole, Float4);
  const Int4 scale_bits = (whole + 127) << 23;
  return fast_pow_detail::exp2_fraction(f) * std::bit_cast<Float4>(scale_bits);
}

inline Float4 fast_pow(Float4 base, Float4 exponent) {
  return fast_exp2(exponent * fast_log2(base));
}

}  // namespace ondara
