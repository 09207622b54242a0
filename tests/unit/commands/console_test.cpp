// The console's line protocol.
#include "commands/console.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

// Pins the console's text form in both directions. parse_console_line turns one line into a name
// plus the raw JSON of its arguments, while run_console_request, console_error_line and
// console_event_line build the lines that go back. Whole strings are compared, so key order and
// escaping belong to the protocol. Absent args become `{}`, but an explicit null stays `null`.
TEST(ConsoleLines, RequestsAreReadFromOneJsonObjectPerLine) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: refused with `error`
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"cmd":"set_volume","args":{"volume":0.5}})", "set_volume", R"({"volume":0.5})", ""},
      {R"({"cmd":"get_audio_levels"})", "get_audio_levels", "{}", ""},
      {R"( {"args":[1,2],"cmd":"x"} )", "x", "[1,2]", ""},
      {R"({"cmd":"set_bypass","args":null})", "set_bypass", "null", ""},
      {R"({"cmd":7})", nullptr, "",
       "invalid command line: expected an object with a string \"cmd\""},
      {R"(["set_volume"])", nullptr, "",
       "invalid command line: expected an object with a string \"cmd\""},
      {R"({"cmd":"x")", nullptr, "",
       "invalid command line: EOF while parsing an object at line 1 "
       "column 10"},
  };
  for (const Case& c : cases) {
    const Result<ConsoleRequest> request = parse_console_line(c.line);
    // A null name marks a line that must be refused; the loop moves on before the request, which
    // then holds no value, is dereferenced.
    if (c.name == nullptr) {
      ASSERT_FALSE(request.ok()) << c.line;
      EXPECT_EQ(request.error_text(), c.error) << c.line;
      continue;
    }
    ASSERT_TRUE(request.ok()) << c.line << ": " << request.error_text();
    EXPECT_EQ(request->name, c.name);
    EXPECT_EQ(request->args_json, c.args);
  }
}

TEST(ConsoleLines, EachAnswerIsOneJsonLine) {
  // Returning false declines the command without touching the responder, so run_console_request
  // has to supply the not-found error itself.
  const CommandHandler declines = [](CommandInvoke&) { return false; };
  EXPECT_EQ(run_console_request(declines, {"apply_eq", "{}"}),
            R"({"cmd":"apply_eq","error":"Command apply_eq not found"})");
  const CommandHandler answers = [](CommandInvoke& invoke) {
    invoke.responder.resolve(R"({"active":false,"supported":false})");
    return true;
  };
  EXPECT_EQ(run_console_request(answers, {"mac_tap_status", "{}"}),
            R"({"cmd":"mac_tap_status","ok":{"active":false,"supported":false}})");
  const CommandHandler rejects = [](CommandInvoke& invoke) {
    // Holds a real newline and real quotes, which must come out escaped or the answer would break
    // into two lines.
    invoke.responder.reject("line1\n\"quoted\"");
    return true;
  };
  EXPECT_EQ(run_console_request(rejects, {"show_main", "{}"}),
            R"({"cmd":"show_main","error":"line1\n\"quoted\""})");
  EXPECT_EQ(console_error_line("bad"), R"({"error":"bad"})");
  EXPECT_EQ(console_event_line("head-pose", R"({"active":true})"),
            R"({"event":"head-pose","payload":{"active":true}})");
}

}  // namespace
}  // namespace ondara
