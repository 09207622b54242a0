// Oversized command lines and lists: every command that takes a list refuses
// one past its own cap with its own text, and one of 100,000 entries before
// building it (the text is longer than any real command, or it holds more
// values than any real argument object).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "commands/command_limits.h"
#include "commands/console.h"
#include "remote/remote_state.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// `n` copies of `item`, comma-separated, in brackets.
std::string list_of(size_t n, const std::string& item) {
  std::string out = "[";
  out.reserve(n * (item.size() + 1) + 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + "]";
}

const std::string kBand = R"([1000,1,1,\"peak\"])";  // an EQ band inside a JSON string

std::string room_with_objects(size_t n) {
  const std::string object = R"({\"x\":0,\"y\":3,\"z\":0,\"w\":1,\"l\":1,\"h\":2,\"material\":\"glass\"})";
  return R"({"roomJson":"{\"width\":6,\"length\":8,\"height\":3,\"absorption\":{\"walls\":\"plaster\",\"floor\":\"carpet\",\"ceiling\":\"plaster\"},\"listener\":{\"x\":1,\"y\":2,\"z\":1.5,\"azimuth\":90},\"sources\":[],\"objects\":)" +
         list_of(n, object) + R"(}"})";
}

std::string layers(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string(R"({\"key\":\"k)") + std::to_string(i) +
           R"(\",\"name\":\"Bass\",\"low_hz\":20,\"high_hz\":250,\"mode\":\"full\",\"transient\":0,\"gain\":1.5,\"azimuth\":-30,\"elevation\":0,\"distance\":2})";
  return R"({"layersJson":")" + out + R"(]"})";
}

struct ListCase {
  const char* command;
  std::function<std::string(size_t)> args;  // the call's arguments with a list of n
  size_t past_cap;                           // the first length refused
  std::string own_text;                      // its refusal at that length
  std::string huge_text;  // the refusal at 100,000 (empty: the text is past its bound)
};

struct OversizedInput : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;
  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
};

TEST_F(OversizedInput, ListsPastTheirCapAndHugeListsAreRefused) {
  const std::string too_many_values = "too large: more than 16384 JSON values";
  const ListCase cases[] = {
      {"get_traced_rays",
       [](size_t n) { return R"({"speakers":)" + list_of(n, R"({"id":1,"x":1,"y":2,"z":1})") + "}"; },
       65,
       "get_traced_rays: at most 64 speakers", ""},
      {"set_tolerance_limits", [](size_t n) { return R"({"limits":)" + list_of(n, "[100,3]") + "}"; },
       129, "too many limits: 129 (at most 128)", "arguments of `set_tolerance_limits` " + too_many_values},
      {"set_hearing_assist",
       [](size_t n) { return R"({"gainsDb":)" + list_of(n, "1") + R"(,"enabled":true})"; }, 129,
       "too many bands: 129 (at most 128)", "arguments of `set_hearing_assist` " + too_many_values},
      {"set_hearing_assist",
       [](size_t n) { return R"({"gainsDb":[1],"enabled":true,"kneesDb":)" + list_of(n, "50") + "}"; },
       129, "too many bands: 129 (at most 128)", "arguments of `set_hearing_assist` " + too_many_values},
      {"set_speech_clarity_shape",
       [](size_t n) {
         return R"({"shape":{"mid_db":0,"side_db":0,"makeup_db":0,"bands":)" + list_of(n, "[1000,1,1]") +
                "}}";
       },
       129, "too many clarity bands: 129 (at most 128)", ""},
      {"set_source_eq", [](size_t n) { return R"({"sourceId":0,"gainsDb":)" + list_of(n, "1") + "}"; },
       5,
       "invalid args `gainsDb` for command `set_source_eq`: invalid length 5, expected an array of "
       "length 4",
       "arguments of `set_source_eq` " + too_many_values},
      {"apply_eq", [](size_t n) { return R"({"profileJson":"[\"P\",)" + list_of(n, kBand) + R"(,\"\"]"})"; },
       129, "too many bands: 129 (at most 128)", ""},
      {"set_ear_balance",
       [](size_t n) { return R"({"profileJson":"[\"P\",)" + list_of(n, kBand) + R"(,\"\"]"})"; }, 129,
       "too many bands: 129 (at most 128)", ""},
      {"set_tone_layer", [](size_t n) { return R"({"bandsJson":")" + list_of(n, kBand) + R"("})"; }, 129,
       "too many bands: 129 (at most 128)", ""},
      {"set_ear_eq",
       [](size_t n) { return R"({"leftJson":"[]","rightJson":")" + list_of(n, kBand) + R"("})"; }, 129,
       "too many ear bands: 129 (at most 128)", ""},
      {"loudness_compensation_bands",
       [](size_t n) {
         return R"({"pointsJson":")" + list_of(n, "[1000,60]") +
                R"(","listeningLevelDb":60,"referenceLevelDb":80})";
       },
       129, "too many points: 129 (at most 128)", "too many points: 100000 (at most 128)"},
      {"set_virtual_room", room_with_objects, 65, "room has too many objects (at most 64)", ""},
      {"apply_music_layers", layers, 17, "invalid music layers JSON: at most 16 layers", ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.command);
    const uint64_t generation = audio->engine->state.eq.layers_generation;
    const test::Answer past = call_now(context, c.command, c.args(c.past_cap));
    EXPECT_FALSE(past.resolved);
    EXPECT_EQ(past.text, c.own_text);

    const std::string huge = c.args(100'000);
    const test::Answer refused = call_now(context, c.command, huge);
    EXPECT_FALSE(refused.resolved);
    if (c.huge_text.empty()) {
      ASSERT_GT(huge.size(), kMaxCommandTextBytes);
      EXPECT_EQ(refused.text, command_text_too_long_text(huge.size()));
    } else {
      ASSERT_LE(huge.size(), kMaxCommandTextBytes);
      EXPECT_EQ(refused.text, c.huge_text);
    }
    EXPECT_EQ(audio->engine->state.eq.layers_generation, generation);
  }
  // A list read as JSON text is counted as it is read: 30,000 bands within
  // the text bound are refused with their count.
  EXPECT_EQ(call_now(context, "set_tone_layer", R"({"bandsJson":")" + list_of(30'000, kBand) + R"("})")
                .text,
            "too many bands: 30000 (at most 128)");
  // The largest real argument still passes: a state record of 65,536 bytes,
  // a third of them quotes, which double as they are escaped.
  context.managed.remote_state = std::make_shared<RemoteState>();
  std::string record = "[\"\"";
  while (record.size() + 4 <= 65'535) record += ",\"\"";
  record += std::string(65'535 - record.size(), ' ') + "]";
  ASSERT_EQ(record.size(), 65'536u);
  std::string escaped;
  for (char ch : record) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  EXPECT_EQ(call_now(context, "set_remote_state", R"({"stateJson":")" + escaped + R"("})").text,
            "null");
}

// The console reads at most the bound of a line, however long the line, and
// the next line is read whole.
TEST(OversizedConsoleLines, AreRefusedUnreadAndTheNextLineIsRead) {
  const std::string huge = R"({"cmd":"get_traced_rays","args":{"speakers":)" +
                           list_of(150'000, R"({"id":1,"x":1,"y":2,"z":1})") + "}}";
  ASSERT_GT(huge.size(), 3'900'000u);
  std::istringstream in(huge + "\n" + R"({"cmd":"remote_info"})" + "\n" + std::string(10, 'x'));
  std::string line;
  size_t length = 0;
  ASSERT_TRUE(read_console_line(in, line, length));
  EXPECT_EQ(length, huge.size());
  EXPECT_EQ(line.size(), kMaxCommandTextBytes + 1);
  EXPECT_EQ(parse_console_line(line).error_text(), command_text_too_long_text(line.size()));
  ASSERT_TRUE(read_console_line(in, line, length));
  EXPECT_EQ(line, R"({"cmd":"remote_info"})");
  EXPECT_EQ(length, line.size());
  auto request = parse_console_line(line);
  ASSERT_TRUE(request.ok()) << request.error_text();
  EXPECT_EQ(request->name, "remote_info");
  EXPECT_EQ(request->args_json, "{}");
  ASSERT_TRUE(read_console_line(in, line, length));  // a last line without its line feed
  EXPECT_EQ(line, std::string(10, 'x'));
  EXPECT_FALSE(read_console_line(in, line, length));
}

}  // namespace
}  // namespace ondara
