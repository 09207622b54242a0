#include "audio/hearing/fast_pow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ondara {
namespace {

TEST(FastPow, AgreesWithStdPowAcrossTheAssistsRangeInBothForms) {
  // Level ratios from −40 dB to +140 dB raised to the assist's slopes, plus
  // bases whose exponent field and mantissa sit at their edges.
  double worst = 0.0;
  for (float ratio = 0.01f; ratio < 1e7f; ratio *= 1.0137f) {
    for (const float slope : {0.3f, 0.6f, 0.85f, 1.0f}) {
      const double exact = std::pow(double(ratio), double(slope));
      const float scalar = fast_pow(ratio, slope);
      const Float4 lanes = fast_pow(Float4{} + ratio, Float4{} + slope);
      float lane0;
      std::memcpy(&lane0, &lanes, sizeof lane0);
      ASSERT_EQ(std::bit_cast<uint32_t>(scalar), std::bit_cast<uint32_t>(lane0)) << ratio;
      worst = std::max(worst, std::fabs(scalar / exact - 1.0));
    }
  }
  for (const float base : {1.0f, 2.0f, 0.5f, 1.9999999f, 1.0000001f}) {
    worst = std::max(worst, std::fabs(fast_pow(base, 0.6f) / std::pow(double(base), 0.6) - 1.0));
  }
  EXPECT_LT(worst, 3e-6);  // 2.6e-5 dB
}

}  // namespace
}  // namespace ondara
