/*
 * Checks number-to-text conversion in two groups: a table of values printed with a fixed number of
 * decimals, with and without a forced plus sign, and single checks of the shortest and
 * exponent-free forms.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace ondara {
namespace {

// One value and the texts expected from format_fixed and format_signed, which should differ only
// by a leading plus.
struct FixedCase {
  double value;
  int decimals;
  const char* fixed;
  const char* signed_text;
};

// 62.5, 63.5 and 0.125 are exact in binary, so they are true ties and go to the even digit: 62,
// 64, 0.12. -0.04 rounds to zero but keeps its minus.
TEST(Format, FixedDecimalsRoundHalfToEvenAndKeepTheSignOfZero) {
  const FixedCase cases[] = {
      {62.5, 0, "62", "+62"},
      {63.5, 0, "64", "+64"},
      {1000.4, 0, "1000", "+1000"},
      {3.0, 1, "3.0", "+3.0"},
      {-1.25, 2, "-1.25", "-1.25"},
      {-0.0, 1, "-0.0", "-0.0"},
      {0.0, 1, "0.0", "+0.0"},
      {-0.04, 1, "-0.0", "-0.0"},
      {0.125, 2, "0.12", "+0.12"},
      {2.0 / 3.0, 3, "0.667", "+0.667"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN", "NaN"},
      {std::numeric_limits<double>::infinity(), 1, "inf", "+inf"},
      {-std::numeric_limits<double>::infinity(), 1, "-inf", "-inf"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.fixed) << c.value;
    EXPECT_EQ(format_signed(c.value, c.decimals), c.signed_text) << c.value;
  }
  EXPECT_EQ(format_hz(999.5), "1000");
  EXPECT_EQ(format_hz(62.5f), "62");
  EXPECT_EQ(format_db(-3.0f), "-3.0");
  EXPECT_EQ(format_db(-0.04f), "-0.0");
}

TEST(Format, ShortestAndPlainForms) {
  EXPECT_EQ(format_f32(1.0f), "1.0");
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f64(0.1), "0.1");
  EXPECT_EQ(format_f64(1e15), "1000000000000000.0");
  // The exponent form starts here; 1e15 above is still written out in full.
  EXPECT_EQ(format_f64(1e16), "1e16");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_f32(-std::numeric_limits<float>::infinity()), "-inf");

  EXPECT_EQ(format_plain(1.0f), "1");
  EXPECT_EQ(format_plain(-0.0), "-0");
  EXPECT_EQ(format_plain(1e-7), "0.0000001");
  EXPECT_EQ(format_plain(1e20), "100000000000000000000");
  // The digits must be the shortest for a float: widened to double first, 0.1f would print as
  // 0.10000000149 and more.
  EXPECT_EQ(format_plain(0.1f), "0.1");
  EXPECT_EQ(format_plain(1234.5), "1234.5");
}

}  // namespace
}  // namespace ondara
