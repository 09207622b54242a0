/*
 * Checks how JSON text becomes C++ records, chiefly the exact wording and position of each error.
 * Small records with their own json_read overloads stand in for real ones: Profile holds a list of
 * Band, and Band holds a Shape. They are read along two routes, straight from text with
 * json_parse, or from an already parsed JsonValue with json_from_value. The first route gives
 * errors with line and column, the second gives them without. Two helpers turn either outcome into
 * a string, so that cases compare as plain text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "util/json/reader.h"

namespace ondara {
namespace {

// A small record family shaped like the interface's EQ texts: three required
// numbers, an optional unit enumeration, and a wrapper record holding a list.
struct Shape {
  // Position in the name list given to json_read_variant. It stays 0, "peak", when a band has no
  // filter_type.
  size_t index = 0;
};

// Accepts a name as a string, "lowshelf", or as the single key of a map with a null value,
// {"highshelf":null}. Names match by exact case, so "Peak" is refused.
bool json_read(JsonReader& r, Shape& shape) {
  return json_read_variant(r, {"peak", "lowshelf", "highshelf"}, shape.index);
}

struct Band {
  float freq = 0;
  float gain_db = 0;
  float q = 0;
  Shape shape;
};

// The order of this table matters: a band may also be written as an array, whose elements are
// matched to the fields by position, as in [100,4,0.7,"lowshelf"]. The optional last field may be
// left off there too, so three elements are enough, though the length error still speaks of 4.
bool json_read(JsonReader& r, Band& b) {
  return json_read_record(
      r, "Band",
      {
          {"freq", [&](JsonReader& fr) { return json_read(fr, b.freq); }},
          {"gain_db", [&](JsonReader& fr) { return json_read(fr, b.gain_db); }},
          {"q", [&](JsonReader& fr) { return json_read(fr, b.q); }},
          {"filter_type", [&](JsonReader& fr) { return json_read(fr, b.shape); },
           JsonField::kOptional},
      });
}

struct Profile {
  std::string name;
  std::vector<Band> bands;
  // Empty both when the key is absent and when its value is null.
  std::optional<uint32_t> hold_ms;
};

// Each element of the list goes through Band's json_read, so a fault inside a band comes out with
// the band's own text.
bool json_read(JsonReader& r, Profile& p) {
  return json_read_record(r, "Profile",
                          {
                              {"name", [&](JsonReader& fr) { return json_read(fr, p.name); }},
                              {"bands", [&](JsonReader& fr) { return json_read(fr, p.bands); }},
                              {"hold_ms", [&](JsonReader& fr) { return json_read(fr, p.hold_ms); },
                               JsonField::kOptional},
                          });
}

// Returns the error text, or "(accepted)" when the parse succeeds, so a wrongly accepted input
// shows up as an ordinary mismatch.
template <typename T>
std::string parse_error(const std::string& text) {
  auto result = json_parse<T>(text);
  return result.ok() ? "(accepted)" : result.error_text();
}

struct Case {
  std::string text;
  std::string expected;
};

// Columns count from 1 and name the last character consumed. A missing field is noticed only at
// the closing brace, column 25 in the first case. A duplicate key is reported just before its
// colon, so the extra space in the third case moves 16 to 17. Unknown keys are skipped but their
// values must still be well formed, as the "x" cases show.
TEST(JsonReader, RecordFaultsNameTheFaultAndWhereReadingStopped) {
  const std::vector<Case> cases = {
      {R"({"freq":1000,"gain_db":0})", "missing field `q` at line 1 column 25"},
      {R"({"freq":1,"freq":2,"gain_db":0,"q":1})", "duplicate field `freq` at line 1 column 16"},
      {R"({"freq":1,"freq" :2})", "duplicate field `freq` at line 1 column 17"},
      {"[1000,3]", "invalid length 2, expected struct Band with 4 elements at line 1 column 8"},
      {"[]", "invalid length 0, expected struct Band with 4 elements at line 1 column 2"},
      {R"([1000,3,1,"peak",5])", "trailing characters at line 1 column 18"},
      {R"([1000,3,1,"peak",])", "trailing comma at line 1 column 18"},
      {R"({"freq":"a","gain_db":0,"q":1})",
       "invalid type: string \"a\", expected f32 at line 1 column 11"},
      {R"({"freq":1,"gain_db":0,"q":1,"filter_type":"Peak"})",
       "unknown variant `Peak`, expected one of `peak`, `lowshelf`, `highshelf` at line 1 "
       "column 48"},
      {R"({"freq":1,"gain_db":0,"q":1,"filter_type":{"peak":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 51"},
      {R"({"freq":1,"gain_db":0,"q":1,"filter_type":2})", "expected value at line 1 column 43"},
      {"[1000,3,1] x", "trailing characters at line 1 column 12"},
      {"\"band\"", "invalid type: string \"band\", expected struct Band at line 1 column 6"},
      {"7", "invalid type: integer `7`, expected struct Band at line 1 column 1"},
      {"{\n  \"freq\": 1,\n  \"gain_db\": 0\n}", "missing field `q` at line 4 column 1"},
      {R"({"freq":1,})", "trailing comma at line 1 column 11"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"freq" 1})", "expected `:` at line 1 column 9"},
      {R"({"freq":1 "q":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"freq":1)", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":[1,{"y":)", "EOF while parsing a value at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error<Band>(c.text), c.expected) << c.text;
  }
}

// The position is that of the inner fault, not of the end of the text: in the first case the
// band's closing brace is at column 46, with two more characters after it. A missing `bands` is
// reported at the outer brace.
TEST(JsonReader, NestedFaultsKeepTheInnerPosition) {
  const std::vector<Case> cases = {
      {R"({"name":"Flat","bands":[{"freq":1,"gain_db":0}]})",
       "missing field `q` at line 1 column 46"},
      {R"({"name":"Flat","bands":[[1,2]]})",
       "invalid length 2, expected struct Band with 4 elements at line 1 column 29"},
      {R"({"name":"Flat","bands":{}})",
       "invalid type: map, expected a sequence at line 1 column 23"},
      {R"({"name":"Flat"})", "missing field `bands` at line 1 column 15"},
      {R"({"name":"Flat","bands":[],"hold_ms":500.0})",
       "invalid type: floating point `500.0`, expected u32 at line 1 column 41"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error<Profile>(c.text), c.expected) << c.text;
  }
}

TEST(JsonReader, ScalarFaults) {
  EXPECT_EQ(parse_error<uint32_t>("500.0"),
            "invalid type: floating point `500.0`, expected u32 at line 1 column 5");
  // An exponent makes the number floating point even when its value is whole, so 1000 written this
  // way is no integer.
  EXPECT_EQ(parse_error<uint32_t>("1e3"),
            "invalid type: floating point `1000.0`, expected u32 at line 1 column 3");
  // A number of the right kind but outside the target's range is an "invalid value"; the wrong
  // kind, as above, is an "invalid type".
  EXPECT_EQ(parse_error<uint32_t>("-1"),
            "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(parse_error<uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(parse_error<uint8_t>("256"),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(parse_error<uint32_t>("\"5\""),
            "invalid type: string \"5\", expected u32 at line 1 column 3");
  EXPECT_EQ(parse_error<float>("\"1.5\""),
            "invalid type: string \"1.5\", expected f32 at line 1 column 5");
  EXPECT_EQ(parse_error<float>("true"),
            "invalid type: boolean `true`, expected f32 at line 1 column 4");
  EXPECT_EQ(parse_error<float>("null"), "invalid type: null, expected f32 at line 1 column 4");
  // Column 0 because the bracket has only been looked at, not consumed, when the type is refused.
  // Scalars are read to their end first, hence column 4 for null.
  EXPECT_EQ(parse_error<float>("[1]"), "invalid type: sequence, expected f32 at line 1 column 0");
  EXPECT_EQ(parse_error<bool>("1"),
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(parse_error<std::string>("5"),
            "invalid type: integer `5`, expected a string at line 1 column 1");
  // The C++ escape puts a raw tab into the JSON string, where it is the third character after the
  // quote and the a.
  EXPECT_EQ(parse_error<std::string>("\"a\tb\""),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  EXPECT_EQ(parse_error<float>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_error<float>("  "), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(parse_error<float>("x"), "expected value at line 1 column 1");
  // Text that ends too early is told apart from a wrong character, which the next case has at
  // column 4.
  EXPECT_EQ(parse_error<bool>("tru"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(parse_error<bool>("trux"), "expected ident at line 1 column 4");
  EXPECT_EQ(parse_error<float>("01"), "invalid number at line 1 column 2");
  EXPECT_EQ(parse_error<float>("1."), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(parse_error<float>("1.x"), "invalid number at line 1 column 3");
  EXPECT_EQ(parse_error<float>("-"), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(parse_error<std::string>("\"abc"), "EOF while parsing a string at line 1 column 4");
  EXPECT_EQ(parse_error<std::string>("\"\\q\""), "invalid escape at line 1 column 3");
  EXPECT_EQ(parse_error<std::vector<float>>("[1, 2"),
            "EOF while parsing a list at line 1 column 5");
}

// 1e39 would fit a double, so these cases show that the limit applied is that of float, about
// 3.4028235e38, whether the number is written with an exponent or in plain digits.
TEST(JsonReader, NumbersOutsideTheFloatRangeAreRefused) {
  EXPECT_EQ(parse_error<float>("1e39"), "number out of range at line 1 column 4");
  EXPECT_EQ(parse_error<float>("-3.5e38"), "number out of range at line 1 column 7");
  EXPECT_EQ(parse_error<float>("1000000000000000000000000000000000000000"),
            "number out of range at line 1 column 40");
  EXPECT_EQ(parse_error<float>("1e99999999999"), "number out of range at line 1 column 12");
  EXPECT_EQ(parse_error<Band>(R"([1,1e39,1])"), "number out of range at line 1 column 7");
  // The largest float and anything that rounds to it still read.
  EXPECT_EQ(*json_parse<float>("3.4028235e38"), 3.4028235e38f);
  // One below the midpoint between the largest float and 2^128, so it rounds down. Going through
  // double would land on the midpoint itself and then round up to infinity, so the digits must be
  // converted to float directly.
  EXPECT_EQ(*json_parse<float>("340282356779733661637539395458142568447"), 3.4028235e38f);
  // Underflow reads as zero, keeping the sign.
  EXPECT_EQ(*json_parse<float>("1e-50"), 0.0f);
  // -0.0 equals 0.0, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(*json_parse<float>("-1e-50")));
}

TEST(JsonReader, ReadsBothRecordFormsAndSkipsUnknownKeys) {
  // The unknown preampGain holds nested values and a string containing a brace, so skipping it by
  // counting brackets would stop too early. The three bands use the object form, the array form
  // with a name, and the array form with a single-key map.
  auto profile =
      json_parse<Profile>(R"({"name":"Flat","preampGain":{"a":[1,-2.5e3,{"b":null}],"c":"}"},)"
                          R"("bands":[{"freq":1000,"gain_db":0,"q":1},[100,4,0.7,"lowshelf"],)"
                          "[20,-3,2,{\"highshelf\":null}]]}");
  ASSERT_TRUE(profile.ok()) << profile.error_text();
  EXPECT_EQ(profile->name, "Flat");
  EXPECT_FALSE(profile->hold_ms.has_value());
  ASSERT_EQ(profile->bands.size(), 3u);
  EXPECT_EQ(profile->bands[0].freq, 1000.0f);
  EXPECT_EQ(profile->bands[0].shape.index, 0u);
  EXPECT_EQ(profile->bands[1].q, 0.7f);
  EXPECT_EQ(profile->bands[1].shape.index, 1u);
  EXPECT_EQ(profile->bands[2].gain_db, -3.0f);
  EXPECT_EQ(profile->bands[2].shape.index, 2u);

  // Surrounding spaces are allowed and keys may come in any order.
  auto with_null =
      json_parse<Profile>(R"( {"hold_ms":null,"name":"\u00e9\ud83d\ude00","bands":[]} )");
  ASSERT_TRUE(with_null.ok()) << with_null.error_text();
  // The first escape becomes two UTF-8 bytes; the surrogate pair after it must be joined into one
  // code point of four bytes.
  EXPECT_EQ(with_null->name, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(with_null->hold_ms.has_value());
  EXPECT_EQ(*json_parse<Profile>(R"({"name":"","bands":[],"hold_ms":500})")->hold_ms, 500u);
}

// The 128th opening bracket is refused as soon as it is read, hence column 128, before any closing
// bracket is seen.
TEST(JsonReader, NestingDeeperThan127IsRefused) {
  EXPECT_TRUE(json_parse_value(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_EQ(json_parse_value(std::string(128, '[') + std::string(128, ']')).error_text(),
            "recursion limit exceeded at line 1 column 128");
}

// Unlike a record, which refuses a duplicate key, a generic value keeps the last one, here 2. 5
// and 5.0 stay different kinds, which lets a later conversion to an integer refuse the second.
TEST(JsonReader, ParsedValuesKeepNumberKindsAndTheLastOfRepeatedKeys) {
  auto v = json_parse_value(R"({"u":5,"i":-5,"f":5.0,"k":1,"k":2})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("u")->kind, JsonValue::Kind::unsigned_integer);
  EXPECT_EQ(v->find("i")->signed_integer, -5);
  EXPECT_EQ(v->find("f")->kind, JsonValue::Kind::float64);
  EXPECT_EQ(v->find("k")->unsigned_integer, 2u);
  EXPECT_EQ(json_parse_value("[1,2] 3").error_text(), "trailing characters at line 1 column 7");
}

// Parses to a JsonValue first and converts that. The "(bad fixture)" prefix keeps a syntax error
// in the test's own text from passing for the conversion error under test.
template <typename T>
std::string value_error(const std::string& value_text) {
  auto value = json_parse_value(value_text);
  if (!value.ok()) return "(bad fixture) " + value.error_text();
  auto result = json_from_value<T>(*value);
  return result.ok() ? "(accepted)" : result.error_text();
}

TEST(JsonReader, ParsedValuesGiveTextsWithoutPosition) {
  EXPECT_EQ(value_error<float>("\"1000\""), "invalid type: string \"1000\", expected f32");
  EXPECT_EQ(value_error<uint32_t>("500.0"), "invalid type: floating point `500.0`, expected u32");
  EXPECT_EQ(value_error<uint32_t>("1e20"),
            "invalid type: floating point `100000000000000000000.0`, expected u32");
  // Parsing succeeds, since the value is held as a double; the range error comes only when it is
  // narrowed to float.
  EXPECT_EQ(value_error<float>("1e39"), "number out of range");
  // `q` is missing too, but the first absent field in table order is the one named.
  EXPECT_EQ(value_error<Band>(R"({"freq":1})"), "missing field `gain_db`");
  // The whole array is already known here, so its length is reported; read straight from text, the
  // same surplus element gives "trailing characters".
  EXPECT_EQ(value_error<Band>("[1,2,3,\"peak\",5]"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(value_error<Band>("[1,2]"), "invalid length 2, expected struct Band with 4 elements");
  EXPECT_EQ(value_error<Shape>("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(value_error<Shape>(R"({"peak":null,"lowshelf":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<std::optional<std::string>>("5"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*json_from_value<float>(*json_parse_value("1000")), 1000.0f);
  // A default-constructed JsonValue converts like null, giving an empty optional.
  EXPECT_EQ(json_from_value<std::optional<std::string>>(JsonValue{})->has_value(), false);
}

}  // namespace
}  // namespace ondara
