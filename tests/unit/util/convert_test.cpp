/*
 * Pins the edge behaviour of float-to-integer conversion: truncation toward zero, clamping at the
 * target type's limits and zero for NaN, then the same rules seen through a millisecond-to-frame
 * conversion worked out in float.
 */
#include "util/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondara {
namespace {

TEST(Convert, FloatToIntegerTruncatesAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_cast<int32_t>(2.7f), 2);
  EXPECT_EQ(saturating_cast<int32_t>(-2.7f), -2);
  EXPECT_EQ(saturating_cast<int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<int32_t>(1e10f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(-1e10f), std::numeric_limits<int32_t>::min());
  // -2^31 is exact in float and is the smallest int32_t, so it converts as it is. +2^31 below is
  // one past the maximum and must clamp; 2147483647 itself has no float form.
  EXPECT_EQ(saturating_cast<int32_t>(-2147483648.0f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_cast<int32_t>(2147483648.0f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<uint32_t>(-5.0f), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(-0.9f), 0u);
  // Above the maximum as a float, yet it truncates to 255 and so is in range; 256.0 is the first
  // value that clamps.
  EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(256.0f), 255);
  EXPECT_EQ(saturating_cast<uint64_t>(inf), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_cast<uint64_t>(18446744073709551616.0f),
            std::numeric_limits<uint64_t>::max());
  // A double argument: 2^24 + 1 has no float form, so a detour through float would give 16777216.
  EXPECT_EQ(saturating_cast<uint64_t>(16777217.0), 16777217u);
  EXPECT_EQ(saturating_cast<int64_t>(-inf), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturating_cast<int64_t>(9223372036854775808.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_cast<uint64_t>(nan), 0u);
}

TEST(Convert, MillisecondsToFramesInSinglePrecision) {
  EXPECT_EQ(ms_to_frames(10.0f, 48000.0f), 480u);
  // 0.5 × 44100 / 1000 is 22.05; the fraction is dropped.
  EXPECT_EQ(ms_to_frames(0.5f, 44100.0f), 22u);
  EXPECT_EQ(ms_to_frames(0.0f, 48000.0f), 0u);
  EXPECT_EQ(ms_to_frames(-5.0f, 48000.0f), 0u);
  EXPECT_EQ(ms_to_frames(1e30f, 48000.0f), std::numeric_limits<uint64_t>::max());
  // 4294967295 ms is not exactly representable in 32-bit float: it becomes
  // 4294967296, and the product is rounded to float before the division.
  EXPECT_EQ(ms_to_frames(4294967295.0f, 48000.0f), 206158430208u);
  // In single precision 0.7 × 44100 / 1000 lands just below 30.87.
  EXPECT_EQ(ms_to_frames(0.7f, 44100.0f), 30u);
}

}  // namespace
}  // namespace ondara
