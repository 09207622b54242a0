// The frame's own texts, byte for byte, as the page receives them.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "command_harness.h"
#include "commands/answers.h"
#include "commands/command_call.h"

namespace ondara {
namespace {

using test::Answer;
using test::call_body;
using test::call_now;

// Reads the arguments of play_tone_at_db and answers what it read.
CommandAnswer tone_reader(CommandCall& call) {
  // The reads are made in parameter order and none is checked on its own. The first failure is the
  // one reported: with freq "a", dbLevel absent and durationMs 500.0, the rejection names freq and
  // the two later problems go unmentioned. Reordering these lines would change which key is named.
  const float freq = call.arg<float>("freq");
  const float db = call.arg<float>("dbLevel");
  // An integer read goes by how the number is written, not by its value: 500 is accepted, while
  // 500.0 and 5e2 are both refused as floating point. The float reads above take either form, so
  // 1000 and 1e3 both give 1000.0.
  const uint32_t duration = call.arg<uint32_t>("durationMs");
  // An absent key and an explicit null both read as no value and are not failures. A value of the
  // wrong type still fails, so 5 here rejects the call instead of counting as absent.
  const auto ear = call.arg<std::optional<std::string>>("ear");
  // One check after the last read covers them all. The locals may be used only past this point,
  // since a failed read leaves nothing meaningful in them.
  if (call.failed()) return call.rejection();
  return "[" + answer_f32(freq) + "," + answer_f32(db) + "," + answer_u32(duration) + "," +
         (ear ? answer_string(*ear) : answer_null()) + "]";
}

// Reads the arguments of route_input_to_source (u32, byte).
CommandAnswer route_reader(CommandCall& call) {
  const uint32_t source = call.arg<uint32_t>("sourceId");
  // The range is checked against the narrow type: 255 passes, and 256 is rejected instead of
  // wrapping round to 0.
  const uint8_t channel = call.arg<uint8_t>("inputChannel");
  if (call.failed()) return call.rejection();
  // The byte is widened to u32 for writing, so 255 comes out as digits and not as a character.
  return "[" + answer_u32(source) + "," + answer_u32(channel) + "]";
}

// Reads the arguments of set_loud_guard (bool, f32).
CommandAnswer guard_reader(CommandCall& call) {
  const bool enabled = call.arg<bool>("enabled");
  // A whole number is accepted for a float and written back with a fraction, so strength 2 is
  // answered as 2.0.
  const float strength = call.arg<float>("strength");
  if (call.failed()) return call.rejection();
  return "[" + answer_bool(enabled) + "," + answer_f32(strength) + "]";
}

// One row of the table below: a body, the call made to it and the answer expected.
struct FrameCase {
  const char* what;
  CommandBody body;
  // This name is quoted inside the rejection texts, so it has to agree with the command name
  // written in the expected text.
  const char* name;
  const char* args;
  bool resolved;
  // Holds the answer's JSON when resolved is true and the plain rejection text when it is false.
  const char* text;
};

const std::string kTone = "play_tone_at_db";

// Runs the three readers above through the frame. Successful rows echo the values that were read,
// which shows conversions and defaults; failing rows pin the exact wording for a missing key, a
// wrong type, a value out of range and a payload that is not an object. An array, a number or null
// as payload acts like an object without keys, while raw bytes get a text of their own.
TEST(CommandFrame, ArgumentReadersAnswerWithTheFrameTexts) {
  const FrameCase cases[] = {
      {"whole numbers read as f32", tone_reader, "play_tone_at_db",
       R"({"freq":1000,"dbLevel":-20.5,"durationMs":500})", true, "[1000.0,-20.5,500,null]"},
      {"undeclared keys ignored", tone_reader, "play_tone_at_db",
       R"({"freq":1e3,"dbLevel":-20,"durationMs":0,"ear":"left","extra":[1,{"a":2}]})", true,
       R"([1000.0,-20.0,0,"left"])"},
      {"optional null is none", tone_reader, "play_tone_at_db",
       R"({"freq":0.1,"dbLevel":0,"durationMs":4294967295,"ear":null})", true,
       "[0.1,0.0,4294967295,null]"},
      {"missing key", tone_reader, "play_tone_at_db", "{}", false,
       "invalid args `freq` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key freq"},
      {"missing later key", tone_reader, "play_tone_at_db", R"({"freq":1000,"dbLevel":-20})", false,
       "invalid args `durationMs` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key durationMs"},
      {"string where a number is expected", tone_reader, "play_tone_at_db",
       R"({"freq":"1000","dbLevel":-20,"durationMs":500})", false,
       "invalid args `freq` for command `play_tone_at_db`: invalid type: string \"1000\", "
       "expected f32"},
      {"500.0 where a whole number is expected", tone_reader, "play_tone_at_db",
       R"({"freq":1000,"dbLevel":-20,"durationMs":500.0})", false,
       "invalid args `durationMs` for command `play_tone_at_db`: invalid type: floating point "
       "`500.0`, expected u32"},
      {"exponent where a whole number is expected", tone_reader, "play_tone_at_db",
       R"({"freq":1000,"dbLevel":-20,"durationMs":5e2})", false,
       "invalid args `durationMs` for command `play_tone_at_db`: invalid type: floating point "
       "`500.0`, expected u32"},
      {"negative whole number", tone_reader, "play_tone_at_db",
       R"({"freq":1000,"dbLevel":-20,"durationMs":-1})", false,
       "invalid args `durationMs` for command `play_tone_at_db`: invalid value: integer `-1`, "
       "expected u32"},
      {"beyond u32", tone_reader, "play_tone_at_db",
       R"({"freq":1000,"dbLevel":-20,"durationMs":4294967296})", false,
       "invalid args `durationMs` for command `play_tone_at_db`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"boolean where a number is expected", tone_reader, "play_tone_at_db",
       R"({"freq":true,"dbLevel":-20,"durationMs":5})", false,
       "invalid args `freq` for command `play_tone_at_db`: invalid type: boolean `true`, "
       "expected f32"},
      {"null for a required number", tone_reader, "play_tone_at_db",
       R"({"freq":null,"dbLevel":-20,"durationMs":5})", false,
       "invalid args `freq` for command `play_tone_at_db`: invalid type: null, expected f32"},
      {"number beyond the f32 range", tone_reader, "play_tone_at_db",
       R"({"freq":1e39,"dbLevel":-20,"durationMs":5})", false,
       "invalid args `freq` for command `play_tone_at_db`: number out of range"},
      {"wrong type for an optional string", tone_reader, "play_tone_at_db",
       R"({"freq":1,"dbLevel":1,"durationMs":5,"ear":5})", false,
       "invalid args `ear` for command `play_tone_at_db`: invalid type: integer `5`, expected a "
       "string"},
      {"first failing parameter decides", tone_reader, "play_tone_at_db",
       R"({"freq":"a","durationMs":500.0})", false,
       "invalid args `freq` for command `play_tone_at_db`: invalid type: string \"a\", expected "
       "f32"},
      {"array payload", tone_reader, "play_tone_at_db", "[1000,-20,500]", false,
       "invalid args `freq` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key freq"},
      {"number payload", tone_reader, "play_tone_at_db", "5", false,
       "invalid args `freq` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key freq"},
      {"null payload", tone_reader, "play_tone_at_db", "null", false,
       "invalid args `freq` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key freq"},
      {"bytes payload", tone_reader, "play_tone_at_db", "\x01\x02 not json", false,
       "invalid args `freq` for command `play_tone_at_db`: command play_tone_at_db expected a "
       "value for key freq but the IPC call used a bytes payload"},
      {"byte at its limit", route_reader, "route_input_to_source",
       R"({"sourceId":7,"inputChannel":255})", true, "[7,255]"},
      {"byte above 255", route_reader, "route_input_to_source",
       R"({"sourceId":7,"inputChannel":256})", false,
       "invalid args `inputChannel` for command `route_input_to_source`: invalid value: integer "
       "`256`, expected u8"},
      {"1 is not a boolean", guard_reader, "set_loud_guard", R"({"enabled":1,"strength":0.5})",
       false,
       "invalid args `enabled` for command `set_loud_guard`: invalid type: integer `1`, expected "
       "a boolean"},
      {"\"true\" is not a boolean", guard_reader, "set_loud_guard",
       R"({"enabled":"true","strength":0.5})", false,
       "invalid args `enabled` for command `set_loud_guard`: invalid type: string \"true\", "
       "expected a boolean"},
      {"neither key: the first declared is named", guard_reader, "set_loud_guard", "{}", false,
       "invalid args `enabled` for command `set_loud_guard`: command set_loud_guard missing "
       "required key enabled"},
      {"third undeclared key", guard_reader, "set_loud_guard",
       R"({"enabled":false,"strength":2,"mode":"x"})", true, "[false,2.0]"},
  };
  // An empty context is enough because the three readers use only their arguments and no managed
  // object.
  const CommandContext context;
  for (const FrameCase& c : cases) {
    const Answer answer = call_body(c.body, context, c.name, c.args);
    // Counts how often the call was answered; a second answer would be a fault even if its text
    // were right.
    EXPECT_EQ(answer.count, 1) << c.what;
    EXPECT_EQ(answer.resolved, c.resolved) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
  }
}

// Reads a required argument, ignores the failure and answers success. The frame has to notice the
// failed read after the body returns and send the rejection in place of this null.
CommandAnswer forgets_to_check(CommandCall& call) {
  (void)call.arg<float>("volume");
  return answer_null();
}

// The frame must catch this and put the exception's message after the command's name, giving
// "command set_volume failed: boom".
CommandAnswer throws(CommandCall&) { throw std::runtime_error("boom"); }

// Unlike an exception's message, an error returned by the body reaches the page with nothing added
// in front.
CommandAnswer rejects_with_own_text(CommandCall&) {
  return make_error("room dimensions must be positive");
}

// Asking for a managed object fails in the same way as a bad argument: the failure is recorded on
// the call and picked up by the usual check.
CommandAnswer reads_engine(CommandCall& call) {
  call.engine();
  if (call.failed()) return call.rejection();
  return answer_null();
}

// Covers what a body can do wrong after the frame has called it. The context has no engine
// registered, which the last row depends on.
TEST(CommandFrame, BodyOutcomesBecomeOneAnswer) {
  const CommandContext context;
  // There is no resolved column because all the rows end in a rejection.
  struct Case {
    const char* what;
    CommandBody body;
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"a failed read is never answered as success", forgets_to_check, "set_volume", "{}",
       "invalid args `volume` for command `set_volume`: command set_volume missing required key "
       "volume"},
      {"an exception becomes a rejection", throws, "set_volume", "{}",
       "command set_volume failed: boom"},
      {"a body's own text is the whole rejection", rejects_with_own_text, "set_virtual_room", "{}",
       "room dimensions must be positive"},
      {"a managed object not registered", reads_engine, "get_audio_levels", "{}",
       "state not managed for field `engine` on command `get_audio_levels`. You must call "
       "`.manage()` before using this command"},
  };
  for (const Case& c : cases) {
    const Answer answer = call_body(c.body, context, c.name, c.args);
    EXPECT_EQ(answer.count, 1) << c.what;
    EXPECT_FALSE(answer.resolved) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
  }
}

TEST(CommandFrame, AnswerWritersGiveTheJsonForms) {
  // Zero keeps its fraction, so a float is never mistaken for an integer in the text.
  EXPECT_EQ(answer_f32(0.0f), "0.0");
  // The text is the shortest that reads back as the same float. Widening 0.3f to double first
  // would print about 0.30000001192.
  EXPECT_EQ(answer_f32(0.3f), "0.3");
  // JSON has no form for NaN or infinity, so both are written as null.
  EXPECT_EQ(answer_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(answer_f32(-std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(answer_optional_f32(std::nullopt), "null");
  EXPECT_EQ(answer_u32(4294967295u), "4294967295");
  EXPECT_EQ(answer_string("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u0001")");
  // The raw string needs the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(answer_strings({"Speakers", "Speakers (2)"}), R"j(["Speakers","Speakers (2)"])j");
  EXPECT_EQ(answer_strings({}), "[]");
  // The keys are given as supported, active and come out as active, supported: the writer orders
  // them by name, not by insertion.
  EXPECT_EQ(answer_value(JsonValue::make_object({{"supported", JsonValue::make_bool(false)},
                                                 {"active", JsonValue::make_bool(true)}})),
            R"({"active":true,"supported":false})");
}

}  // namespace
}  // namespace ondara
