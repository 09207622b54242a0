/*
 * Pins the exact text produced by json_f32_text, json_text, json_append_string and JsonOut. Floats
 * are compared with a table of strings and then, for random bit patterns, parsed back to the same
 * bits. Objects are covered along two paths: a JsonValue tree, whose members come out sorted by
 * key, and a JsonOut, whose keys come out in the order of the calls.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "util/json/reader.h"
#include "util/json/value.h"
#include "util/json/writer.h"

namespace ondara {
namespace {

TEST(JsonWriter, FloatsUseTheShortestFormWithWholeNumbersKeepingThePoint) {
  // The float nearest 123456789 is 123456792, but the eight digits 1.2345679e8 already identify
  // it, so a zero fills the last place: 123456790.0. The table also fixes where exponents start:
  // 1e12 is written out and 1e13 is not, 0.000001 is and 1e-7 is not.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {48000.0f, "48000.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {123456789.0f, "123456790.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e20f, "1e20"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_f32_text(value), text) << value;
  }
}

TEST(JsonWriter, EveryFiniteFloatReadsBackToTheSameBits) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<uint32_t> bits;
  int checked = 0;
  while (checked < 200000) {
    const float x = std::bit_cast<float>(bits(rng));
    // NaN and the infinities are written as null and cannot read back, so they are skipped without
    // being counted.
    if (!std::isfinite(x)) continue;
    ++checked;
    const std::string text = json_f32_text(x);
    auto back = json_parse<float>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error_text();
    // Comparing bits also catches a lost sign on zero, since -0.0f == 0.0f is true.
    ASSERT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(x)) << text;
    // Through a parsed value as well (the command argument path).
    auto via_value = json_from_value<float>(*json_parse_value(text));
    ASSERT_EQ(std::bit_cast<uint32_t>(*via_value), std::bit_cast<uint32_t>(x)) << text;
  }
}

TEST(JsonWriter, MapBuiltObjectsWriteKeysInAscendingByteOrder) {
  JsonValue v = JsonValue::make_object();
  v.members["b"] = JsonValue::make_u64(4);
  v.members["\xc3\xa9"] = JsonValue::make_u64(5);
  v.members["a"] = JsonValue::make_u64(3);
  v.members["_"] = JsonValue::make_u64(2);
  v.members["B"] = JsonValue::make_array({JsonValue::make_f32(1.0f), JsonValue::make_null(),
                                          JsonValue::make_i64(-7), JsonValue::make_bool(false)});
  v.members["aa"] = JsonValue::make_f64(0.1);
  // The members were added out of order. Expected order is by byte: B (0x42), _ (0x5f), a (0x61),
  // b, then 0xc3, with "a" ahead of its extension "aa".
  EXPECT_EQ(json_text(v),
            "{\"B\":[1.0,null,-7,false],\"_\":2,\"a\":3,\"aa\":0.1,\"b\":4,\"\xc3\xa9\":5}");
}

TEST(JsonWriter, StringsAreEscaped) {
  std::string out;
  json_append_string(out, std::string("q\"b\\s/\n\r\t\b\f\x01\x1f\x7f \xc3\xa9"));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xc3\xa9\"");
  // What is written reads back unchanged.
  EXPECT_EQ(*json_parse<std::string>(out), std::string("q\"b\\s/\n\r\t\b\f\x01\x1f\x7f \xc3\xa9"));
}

TEST(JsonWriter, RecordsKeepTheirDeclaredOrder) {
  JsonOut out;
  out.begin_object();
  out.key("rms_l");
  out.f32(0.5f);
  out.key("bands");
  out.begin_array();
  out.f32(1.0f);
  out.f32(std::nanf(""));
  out.begin_array();
  out.end_array();
  out.end_array();
  out.key("active");
  out.boolean(true);
  out.key("name");
  out.string("x\"y");
  out.key("n");
  out.u64(7);
  out.key("none");
  out.null();
  out.end_object();
  EXPECT_EQ(out.text,
            R"({"rms_l":0.5,"bands":[1.0,null,[]],"active":true,"name":"x\"y","n":7,"none":null})");
}

}  // namespace
}  // namespace ondara
