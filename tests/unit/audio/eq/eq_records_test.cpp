/*
 * Runs validate_eq_profile over small band lists and checks that each is accepted or refused with
 * the expected text.
 */
#include "audio/eq/eq_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ondara {
namespace {

TEST(ValidateEqProfile, FirstFailingCheckDecidesTheText) {
  const EqBand good{1000, 3, 1, EqFilterType::peak};
  struct Case {
    std::vector<EqBand> bands;
    const char* expect;  // nullptr: accepted
  };
  // Within a band, freq is checked before q: -5 Hz with q 0 reports freq. Indices count from zero,
  // so a fault in the third band reads band[2]. Zero gain is accepted, while an infinite or NaN
  // gain is refused.
  const Case cases[] = {
      {{}, "EQ profile must contain at least one band"},
      {{good}, nullptr},
      {{{1000, 0, 1, EqFilterType::peak}}, nullptr},
      {{{0, 3, 1, EqFilterType::peak}}, "band[0].freq must be positive"},
      {{{-5, 3, 0, EqFilterType::peak}}, "band[0].freq must be positive"},
      {{good, good, {1000, 3, -1, EqFilterType::peak}}, "band[2].q must be positive"},
      {{good, {1000, 3, 0, EqFilterType::peak}}, "band[1].q must be positive"},
      {{good, {500, INFINITY, 1, EqFilterType::peak}}, "band[1].gain_db must be finite"},
      {{{500, NAN, 1, EqFilterType::peak}}, "band[0].gain_db must be finite"},
      // No upper limits: the designers clamp these.
      {{{30000, 40, 500, EqFilterType::highshelf}}, nullptr},
  };
  for (const auto& c : cases) {
    const EqProfile profile{"Test", c.bands, ""};
    auto r = validate_eq_profile(profile);
    // A null expect must not reach the text comparison, so it selects the accepting branch.
    if (c.expect) {
      ASSERT_FALSE(r.ok()) << c.expect;
      EXPECT_EQ(r.error_text(), c.expect);
    } else {
      EXPECT_TRUE(r.ok()) << r.error_text();
    }
  }
}

}  // namespace
}  // namespace ondara
