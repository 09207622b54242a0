// The hearing records read from JSON in both their forms, and refused with
// the reader's texts when malformed.
#include "audio/hearing/hearing_json.h"

#include <gtest/gtest.h>

#include <string>

namespace ondara {
namespace {

// "[first, first+1, …]" with 22 numbers.
std::string per_band_list(int first) {
  // Entries count up by one, so the last of the 22 is first + 21: a list starting at 90 ends at
  // 111, which the object test reads back as mpo_r[21].
  std::string s = "[";
  for (int i = 0; i < 22; ++i) s += (i ? "," : "") + std::to_string(first + i);
  return s + "]";
}

// A valid fit's JSON, with one key's text replaced (or left out when the
// replacement is empty) when `key` is given.
std::string fit_json(const std::string& key = "", const std::string& value = "") {
  const std::string band22 = per_band_list(90);
  std::string rows = "[";
  for (int i = 0; i < 22; ++i) rows += std::string(i ? "," : "") + "[20,15,10,5,0]";
  rows += "]";
  const std::pair<std::string, std::string> members[] = {
      {"spl_offset", band22}, {"gains_l", rows},  {"gains_r", rows},     {"mpo_l", band22},
      {"mpo_r", band22},      {"attack_ms", "5"}, {"release_ms", "80.5"}};
  // The comma depends on the text built so far, not on the member's position, so leaving out the
  // first member still gives valid JSON. The replacement is pasted in raw, which lets a case pass
  // "5,\"attack_ms\":6" and produce the same key twice. With the default empty key no member
  // matches and the whole fit is written.
  std::string text = "{";
  for (const auto& [k, v] : members) {
    if (k == key && value.empty()) continue;
    text += (text.size() > 1 ? "," : "") + ("\"" + k + "\":") + (k == key ? value : v);
  }
  // The extra key makes each fit built here also check that an unknown member does not stop the
  // reading.
  return text + ",\"note\":\"ignored\"}";
}

TEST(HearingJson, StageFitReadsAsObjectOrArray) {
  Result<StageFit> object = json_parse<StageFit>(fit_json());
  ASSERT_TRUE(object.ok()) << object.error_text();
  EXPECT_TRUE(object->validate().ok());
  EXPECT_EQ(object->mpo_r[21], 111.0f);
  EXPECT_EQ(object->gains_l[3][1], 15.0f);
  EXPECT_EQ(object->release_ms, 80.5f);

  // Positions follow the member order used in fit_json, so 0 lands in attack_ms and 1000 in
  // release_ms. The inner lists have lengths 2, 1, 0, 1 and 1, none of them 22.
  Result<StageFit> array = json_parse<StageFit>(R"([[1,2],[[1,2,3,4,5]],[],[4],[5],0,1000])");
  ASSERT_TRUE(array.ok()) << array.error_text();
  EXPECT_EQ(array->spl_offset, (std::vector<float>{1, 2}));
  EXPECT_EQ(array->release_ms, 1000.0f);
  // Read at any length; the shape is the validation's business.
  EXPECT_EQ(array->validate().error_text(), "hearing stage: expected 22 finite values per band");
}

TEST(HearingJson, MalformedRecordsAreRefusedWithTheReadersText) {
  struct Case {
    const char* name;
    std::string text;
    std::string starts_with;
  } cases[] = {
      {"missing key", fit_json("mpo_l"), "missing field `mpo_l`"},
      {"duplicated key", fit_json("attack_ms", "5,\"attack_ms\":6"), "duplicate field `attack_ms`"},
      {"non-numeric entry", fit_json("mpo_r", "[1,\"x\"]"),
       "invalid type: string \"x\", expected f32"},
      {"shape without bands", R"({"mid_db":0,"side_db":0,"makeup_db":0})", "missing field `bands`"},
      {"shape missing mid first", R"({"bands":[]})", "missing field `mid_db`"},
      {"band of two numbers", R"({"mid_db":0,"side_db":0,"makeup_db":0,"bands":[[1000,3]]})",
       "invalid length 2, expected an array of length 3"},
      {"band of four numbers", R"([0,0,0,[[1000,3,1,2]]])",
       "invalid length 4, expected fewer elements in array"},
  };
  // Each text is parsed as both records, and the one it was written for is picked by looking for
  // "spl_offset". A new fit case must therefore keep that key in its text, or the shape's error is
  // compared instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ClarityShape> shape = json_parse<ClarityShape>(c.text);
    const Result<StageFit> fit = json_parse<StageFit>(c.text);
    const std::string text =
        c.text.find("spl_offset") != std::string::npos ? fit.error_text() : shape.error_text();
    // Comparing just the beginning leaves room for whatever the reader adds after the message; the
    // full text is printed on failure.
    EXPECT_EQ(text.substr(0, c.starts_with.size()), c.starts_with) << text;
  }
}

TEST(HearingJson, ClarityShapeReadsAsObjectOrFourElementArray) {
  // The object lists its keys in the reverse of the array's order, so reading by position instead
  // of by name would swap values and fail below.
  for (const char* text : {R"({"bands":[[3000,6,1.2]],"makeup_db":-1,"side_db":-4,"mid_db":2})",
                           R"([2,-4,-1,[[3000,6,1.2]]])"}) {
    SCOPED_TRACE(text);
    Result<ClarityShape> shape = json_parse<ClarityShape>(text);
    ASSERT_TRUE(shape.ok()) << shape.error_text();
    EXPECT_EQ(shape->mid_db, 2.0f);
    EXPECT_EQ(shape->side_db, -4.0f);
    EXPECT_EQ(shape->makeup_db, -1.0f);
    ASSERT_EQ(shape->bands.size(), 1u);
    EXPECT_EQ(shape->bands[0], (std::array<float, 3>{3000.0f, 6.0f, 1.2f}));
  }
}

}  // namespace
}  // namespace ondara
