/*
 * Feeds equal-loudness points and a pair of levels through the gain computation and compares the
 * resulting bands exactly. The text tests put the JSON parser before that step and the JSON writer
 * after it, and require bad input to fail in the parser, before gains are computed.
 */
#include "audio/eq/loudness_compensation.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

TEST(LoudnessCompensation, GainsGrowAsTheListeningLevelFalls) {
  struct Case {
    const char* what;
    float listening, reference;
    std::vector<EqualLoudnessPoint> points;
    std::vector<LoudnessBand> expect;
  };
  // The expected gains follow (level − reference) × 0.6 × weight, the weight being 0.5 at 20 dB
  // under the reference and 1 from 40 dB: (95 − 80) × 0.3 = 4.5. The 400 Hz point gives 0.27 and
  // is dropped although it would round to 0.3.
  const Case cases[] = {
      {"at the reference", 80, 80, {{100, 95}}, {}},
      {"above the reference", 90, 80, {{100, 95}}, {}},
      {"no points", 20, 80, {}, {}},
      {"half weight",
       60,
       80,
       {{100, 95}, {200, 81}, {400, 80.9f}},
       {{100, 4.5f, 1}, {200, 0.3f, 1}}},
      {"full weight, clamped to ±6", 20, 80, {{60, 100}, {8000, 60}}, {{60, 6, 1}, {8000, -6, 1}}},
      {"ties round away from zero",
       -40,
       0,
       {{100, 0x1.0aaaaap+1f}, {200, -0x1.0aaaaap+1f}},
       {{100, 1.3f, 1}, {200, -1.3f, 1}}},
  };
  for (const auto& c : cases) {
    auto got = compute_loudness_compensation(c.points, c.listening, c.reference);
    ASSERT_EQ(got.size(), c.expect.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].freq, c.expect[i].freq) << c.what;
      EXPECT_EQ(got[i].gain_db, c.expect[i].gain_db) << c.what;
      EXPECT_EQ(got[i].q, 1.0f) << c.what;
    }
  }
}

TEST(LoudnessCompensation, AnswerTextForTheInterface) {
  auto points = parse_equal_loudness_points(R"([{"freq":100,"equal_level_db":90},[1000,80]])");
  ASSERT_TRUE(points.ok()) << points.error_text();
  EXPECT_EQ(loudness_bands_json(compute_loudness_compensation(*points, 60, 80)),
            R"([{"freq":100.0,"gain_db":3.0,"q":1.0}])");
  EXPECT_EQ(loudness_bands_json(compute_loudness_compensation(*points, 80, 80)), "[]");
}

TEST(LoudnessCompensation, MalformedPointsAreRefused) {
  for (const char* bad : {"[[100, 90, 3]]", R"([{"freq":100}])", "[[100, \"x\"]]", "[] x", "{"})
    EXPECT_FALSE(parse_equal_loudness_points(bad).ok()) << bad;
  // Column 12 is the 3: a point's array must close after two numbers.
  EXPECT_EQ(parse_equal_loudness_points("[[100, 90, 3]]").error_text(),
            "trailing characters at line 1 column 12");
}

}  // namespace
}  // namespace ondara
