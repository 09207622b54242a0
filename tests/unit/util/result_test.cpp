/*
 * Covers both states of Result, a value or an error text, including Result<void>, where a
 * default-constructed object means success, and a move-only value.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace ondara {
namespace {

Result<int> halve(int v) {
  if (v % 2) return make_error("odd value " + std::to_string(v));
  return v / 2;
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = halve(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  auto bad = halve(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_text(), "odd value 3");

  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = make_error("no default output device");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error_text(), "no default output device");
}

TEST(Result, MovesOnlyValuesOut) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

}  // namespace
}  // namespace ondara
