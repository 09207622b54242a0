/*
 * Feeds JSON text to the readers of profiles, band lists and tolerance limits and checks the
 * values they return. Profiles and bands may come as objects with named fields or as arrays in
 * field order; limits only as pairs. For profiles and bands the error text is compared whole,
 * position included, so a change in wording or column counting fails here.
 */
#include "audio/eq/eq_readers.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

TEST(EqReaders, ProfilesInBothForms) {
  // The unknown key preampGain is passed over, and a band without filter_type becomes a peak.
  auto flat = parse_eq_profile(
      R"({"profile_name":"Flat","explanation":"","bands":[{"freq":1000,"gain_db":0,"q":1}],"preampGain":-3})");
  ASSERT_TRUE(flat.ok()) << flat.error_text();
  EXPECT_EQ(flat->profile_name, "Flat");
  ASSERT_EQ(flat->bands.size(), 1u);
  EXPECT_EQ(flat->bands[0].freq, 1000.0f);
  EXPECT_EQ(flat->bands[0].gain_db, 0.0f);
  EXPECT_EQ(flat->bands[0].q, 1.0f);
  EXPECT_EQ(flat->bands[0].filter_type, EqFilterType::peak);

  // In array form the order is name, bands, explanation. Spaces around the document are accepted.
  auto as_array = parse_eq_profile(R"( ["Mine", [[100, 4, 0.7, "lowshelf"]], "why"] )");
  ASSERT_TRUE(as_array.ok()) << as_array.error_text();
  EXPECT_EQ(as_array->explanation, "why");
  ASSERT_EQ(as_array->bands.size(), 1u);
  EXPECT_EQ(as_array->bands[0].filter_type, EqFilterType::lowshelf);
  EXPECT_EQ(as_array->bands[0].q, 0.7f);

  // An empty band list is valid to the reader; validate_eq_profile is what refuses it.
  auto empty = parse_eq_profile(R"({"profile_name":"X","bands":[],"explanation":""})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bands.empty());
}

TEST(EqReaders, BandListsAndFilterTypes) {
  struct Case {
    const char* text;
    float freq, gain_db, q;
    EqFilterType type;
  };
  // The filter type may be absent, a plain string, or an object whose single key names it with a
  // null value. Object keys may come in any order.
  const Case cases[] = {
      {"[[1000, 3, 1]]", 1000, 3, 1, EqFilterType::peak},
      {R"([[100, 4, 0.7, "lowshelf"]])", 100, 4, 0.7f, EqFilterType::lowshelf},
      {R"([{"q": 2, "gain_db": -1.5, "freq": 8000}])", 8000, -1.5f, 2, EqFilterType::peak},
      {R"([{"freq":1,"gain_db":2,"q":3,"filter_type":{"highshelf":null}}])", 1, 2, 3,
       EqFilterType::highshelf},
  };
  for (const auto& c : cases) {
    auto bands = parse_eq_bands(c.text);
    ASSERT_TRUE(bands.ok()) << c.text << ": " << bands.error_text();
    ASSERT_EQ(bands->size(), 1u) << c.text;
    const EqBand& b = bands->front();
    // Exact comparison works because the text 0.7 must parse to the same float as the literal
    // 0.7f.
    EXPECT_EQ(b.freq, c.freq) << c.text;
    EXPECT_EQ(b.gain_db, c.gain_db) << c.text;
    EXPECT_EQ(b.q, c.q) << c.text;
    EXPECT_EQ(b.filter_type, c.type) << c.text;
  }
}

TEST(EqReaders, FaultTextsWithTheirPositions) {
  struct Case {
    bool profile;
    const char* text;
    // The band text names 4 elements although three are accepted, because only the filter type may
    // be left off.
    const char* error;
  };
  // Columns count from 1 and mark where reading stopped. In {"bands":[]} the missing name is known
  // only at the closing brace, character 12. In "not json" the n could begin null, and the o at
  // column 2 rules that out. The repeated freq is reported at the closing quote of its second key,
  // column 45.
  const Case cases[] = {
      {true, R"({"profile_name":"Flat","bands":[{"freq":1000,"gain_db":0,"q":1}]})",
       "missing field `explanation` at line 1 column 65"},
      {true, R"({"bands":[]})", "missing field `profile_name` at line 1 column 12"},
      {true, R"(["n",[]])",
       "invalid length 2, expected struct EqProfile with 3 elements at line 1 column 8"},
      {true,
       R"({"profile_name":"X","bands":[{"freq":1,"freq":2,"gain_db":0,"q":1}],"explanation":""})",
       "duplicate field `freq` at line 1 column 45"},
      {true, "not json", "expected ident at line 1 column 2"},
      {true, R"({"profile_name":"X","bands":[],"explanation":""} x)",
       "trailing characters at line 1 column 50"},
      {false, "[[1,2]]",
       "invalid length 2, expected struct EqBand with 4 elements at line 1 column 6"},
      {false, R"([[1,2,3,"peak",5]])", "trailing characters at line 1 column 16"},
      {false, R"([{"freq":1,"gain_db":2,"q":3,"filter_type":"Peak"}])",
       "unknown variant `Peak`, expected one of `peak`, `lowshelf`, `highshelf` at line 1 column "
       "49"},
      {false, R"([[1,"a",3]])", "invalid type: string \"a\", expected f32 at line 1 column 7"},
      // Numbers beyond the 32-bit range never reach the designers as infinities.
      {false, "[[1000, 1e39, 1]]", "number out of range at line 1 column 12"},
  };
  for (const auto& c : cases) {
    const std::string error =
        c.profile ? parse_eq_profile(c.text).error_text() : parse_eq_bands(c.text).error_text();
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(EqReaders, ToleranceLimitsAreExactlyTwoNumbers) {
  auto limits = json_parse<std::vector<ToleranceLimit>>("[[2000, 0], [4000, 1.5]]");
  ASSERT_TRUE(limits.ok()) << limits.error_text();
  ASSERT_EQ(limits->size(), 2u);
  EXPECT_EQ((*limits)[1].freq, 4000.0f);
  EXPECT_EQ((*limits)[1].max_db, 1.5f);
  // An empty list is valid and is how limits are removed.
  EXPECT_TRUE(json_parse<std::vector<ToleranceLimit>>("[]").ok());
  // One short pair fails the whole list, even after a good one; a third number or the object form
  // fails too.
  for (const char* bad : {"[[2000, 0], [4000]]", "[[2000, 0, 1]]", R"([{"freq":1,"max_db":2}])"})
    EXPECT_FALSE((json_parse<std::vector<ToleranceLimit>>(bad).ok())) << bad;
}

}  // namespace
}  // namespace ondara
