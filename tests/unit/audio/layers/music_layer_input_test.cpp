/*
 * Checks how a JSON list of music layers is read, and which channel number a layer's mode selects.
 * Accepted lists are checked through sampled fields of the parsed layers, refused ones through the
 * start of the error text. Most of the list text comes from one helper whose key and transient
 * vary.
 */
#include "audio/layers/music_layer_input.h"

#include <gtest/gtest.h>

#include <string>

namespace ondara {
namespace {

// The transient is spliced in without quotes, so a case can pass `200` or `1.5` and reach the
// number checks.
std::string layer(const std::string& key, const std::string& transient = "0") {
  return "{\"key\":\"" + key +
         "\",\"name\":\"Bass\",\"low_hz\":20,\"high_hz\":250,\"mode\":\"full\",\"transient\":" +
         transient + ",\"gain\":1.5,\"azimuth\":-30,\"elevation\":0,\"distance\":2}";
}

TEST(MusicLayerInput, ReadsObjectsAndArrays) {
  // The second element is read by position, in the field order of layer(); the unknown field of
  // the third is skipped. −128 and 127 are the ends of the i8 range.
  auto layers = parse_music_layers(
      "[" + layer("bass", "-128") +
      ",[\"vox\",\"Vocals\",200,4000,\"sides\",127,1,0,10,1.5],{\"extra\":[1,2],\"key\":\"k\","
      "\"name\":\"n\",\"low_hz\":1,\"high_hz\":2,\"mode\":\"m\",\"transient\":0,\"gain\":0,"
      "\"azimuth\":0,\"elevation\":0,\"distance\":0}]");
  ASSERT_TRUE(layers) << layers.error_text();
  ASSERT_EQ(layers->size(), 3u);
  EXPECT_EQ((*layers)[0].key, "bass");
  EXPECT_EQ((*layers)[0].transient, -128);
  EXPECT_EQ((*layers)[0].azimuth, -30.0f);
  EXPECT_EQ((*layers)[1].mode, "sides");
  EXPECT_EQ((*layers)[1].transient, 127);
  EXPECT_EQ((*layers)[1].distance, 1.5f);
  EXPECT_TRUE(parse_music_layers("[]")->empty());
}

TEST(MusicLayerInput, RefusesBadLists) {
  std::string seventeen = "[";
  for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + layer("k" + std::to_string(i));
  seventeen += "]";
  std::string sixteen_keys = "[";
  // i % 16 makes the last entry k0 again: 17 entries, 16 distinct keys.
  for (int i = 0; i < 17; ++i) sixteen_keys += (i ? "," : "") + layer("k" + std::to_string(i % 16));
  sixteen_keys += "]";
  const std::string missing = "[{\"key\":\"a\",\"name\":\"n\",\"low_hz\":1,\"high_hz\":2,\"mode\":\"m\"}]";
  struct Case {
    std::string text;
    std::string error;
  };
  // The missing field is noticed at the closing brace: columns count from 1, so in a text of N
  // characters `]` is at N and `}` at N − 1.
  const Case cases[] = {
      {missing, "invalid music layers JSON: missing field `transient` at line 1 column " +
                    std::to_string(missing.size() - 1)},
      {"[" + layer("a", "200") + "]", "invalid music layers JSON: invalid value: integer `200`, expected i8"},
      {"[" + layer("a", "1.5") + "]",
       "invalid music layers JSON: invalid type: floating point `1.5`, expected i8"},
      {"{\"a\":1}", "invalid music layers JSON: invalid type: map, expected a sequence"},
      {"[{\"key\":\"a\",\"key\":\"b\"}]", "invalid music layers JSON: duplicate field `key`"},
      {seventeen, "invalid music layers JSON: at most 16 layers"},
  };
  for (const Case& c : cases) {
    const auto result = parse_music_layers(c.text);
    ASSERT_FALSE(result) << c.text;
    // rfind from position 0 tests for a prefix; what follows it is not compared.
    EXPECT_EQ(result.error_text().rfind(c.error, 0), 0u) << result.error_text();
  }
  EXPECT_TRUE(parse_music_layers(sixteen_keys));  // a key twice is one layer
}

TEST(MusicLayerInput, ModeChoosesTheChannel) {
  EXPECT_EQ(music_layer_channel("sides"), 1);
  EXPECT_EQ(music_layer_channel("full"), 2);
  // Matching is case-sensitive, and an unknown mode gives 0.
  EXPECT_EQ(music_layer_channel("Sides"), 0);
  EXPECT_EQ(music_layer_channel("mid"), 0);
}

}  // namespace
}  // namespace ondara
