// Window requests go to the event-loop thread; the platform stubs answer
// their fixed values.
#include <gtest/gtest.h>

#include <vector>

#include "command_harness.h"

namespace ondara {
namespace {

using test::call_now;

// The test plays the event loop itself. Commands put tasks into `posted`, nothing happens until
// `run_event_loop` is called, and `done` then shows which shell functions ran and in which order.
struct WindowCommands : ::testing::Test {
  test::TempFolder folder;
  std::vector<std::function<void()>> posted;  // the event loop's queue
  std::vector<std::string> done;
  std::optional<std::string> refusal;
  CommandContext context;

  void SetUp() override {
    auto app = std::make_shared<AppHandle>();
    app->post_to_main = [this](std::function<void()> task) -> Result<void> {
      // A set `refusal` stands for a loop that no longer takes work: the task is dropped and the
      // caller gets the error at once.
      if (refusal) return make_error(*refusal);
      posted.push_back(std::move(task));
      return {};
    };
    app->show_main_window = [this] { done.push_back("show_main_window"); };
    // The call is recorded before it fails. By then the command has already answered, so this
    // error must not show up in any answer.
    app->toggle_mini_player = [this]() -> Result<void> {
      done.push_back("toggle_mini_player");
      return make_error("mini window refused");
    };
    app->app_data_dir = [this] { return folder.path; };
    context.app = app;
  }

  // Tasks run in the order they were posted, and the queue is emptied so that a second call does
  // not repeat them.
  void run_event_loop() {
    for (auto& task : posted) task();
    posted.clear();
  }
};

TEST_F(WindowCommands, AnswerBeforeTheWindowMoves) {
  for (const char* name : {"show_main", "toggle_mini"}) {
    const test::Answer answer = call_now(context, name);
    EXPECT_TRUE(answer.resolved) << name;
    EXPECT_EQ(answer.text, "null") << name;
  }
  EXPECT_TRUE(done.empty());  // nothing ran on the command's thread
  run_event_loop();
  EXPECT_EQ(done, (std::vector<std::string>{"show_main_window", "toggle_mini_player"}));
}

TEST_F(WindowCommands, AnEndedEventLoopRejectsWithTheShellsText) {
  // The posting itself fails now, the one window failure a command can still report; its text must
  // arrive unchanged.
  refusal = "event loop has ended";
  for (const char* name : {"show_main", "toggle_mini"}) {
    const test::Answer answer = call_now(context, name);
    EXPECT_FALSE(answer.resolved) << name;
    EXPECT_EQ(answer.text, "event loop has ended") << name;
  }
}

// A refusal by the platform and a bad argument are told apart: login_item_set reads `enabled`
// first, so a missing key gives the argument error and not "macOS only". Text answers are JSON
// strings and keep their quotes, while rejections are plain text.
TEST_F(WindowCommands, PlatformStubsAnswerFixedValues) {
  struct Case {
    const char* name;
    const char* args;
    bool resolved;
    const char* text;
  } cases[] = {
      {"mac_tap_supported", "{}", true, "false"},
      {"mac_request_capture_permission", "{}", true, "\"granted\""},
      {"mac_capture_permission", "{}", true, "\"granted\""},
      {"mac_open_capture_settings", "{}", true, "null"},
      {"login_item_status", "{}", false, "macOS only"},
      {"login_item_set", R"({"enabled":true})", false, "macOS only"},
      {"login_item_set", R"({"enabled":false})", false, "macOS only"},
      {"login_item_set", "{}", false,
       "invalid args `enabled` for command `login_item_set`: command login_item_set missing "
       "required key enabled"},
  };
  for (const Case& c : cases) {
    const test::Answer answer = call_now(context, c.name, c.args);
    EXPECT_EQ(answer.resolved, c.resolved) << c.name << c.args;
    EXPECT_EQ(answer.text, c.text) << c.name << c.args;
  }
}

}  // namespace
}  // namespace ondara
