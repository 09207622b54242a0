// Matching names against the table, and the runtime's promise that every
// dispatched call is answered exactly once.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "command_harness.h"

namespace ondara {
namespace {

using test::Answer;

// Checks name lookup in the command table, then sends calls through a handler or dispatch_command
// on a real CommandRuntime. The dispatch tests wrap an Answer in a CommandInvoke and read its
// count and text afterwards. Answers may arrive on another thread, so a test waits on a condition
// or a promise, or shuts the runtime down, before it relies on them. A call that the handler
// declines is answered by the caller with command_not_found_text.
TEST(CommandTable, HoldsTheFixedSetOfNames) {
  const auto table = command_table();
  // Adding or removing a table entry fails here until both counts are changed. The size of the set
  // at the end, equal to that of the table, proves that no name occurs twice.
  ASSERT_EQ(table.size(), 130u);
  std::set<std::string_view> names;
  for (const CommandEntry& entry : table) {
    names.insert(entry.name);
    EXPECT_GE(entry.name.size(), 8u) << entry.name;
    EXPECT_LE(entry.name.size(), 30u) << entry.name;
    for (char c : entry.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << entry.name;
    }
    // Every name of the table finds its own entry.
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  }
  EXPECT_EQ(names.size(), 130u);
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    // A std::string rather than a C string, so that the last case can carry a trailing NUL: 9
    // bytes of which the first 8 spell a real name. A comparison that stopped at the NUL would
    // wrongly match it.
    std::string name;
    const char* found;  // nullptr: unmatched
  } cases[] = {
      {"apply_eq", "apply_eq"},  // 8 bytes, the shortest
      {"head_tracking_repair_installed", "head_tracking_repair_installed"},  // 30, the longest
      {"head_tracking_repair_driver", "head_tracking_repair_driver"},
      {"head_tracking_start", "head_tracking_start"},
      {"head_tracking_watch", "head_tracking_watch"},
      {"show_mai", nullptr},                         // 8 bytes, not a command
      {"apply_e", nullptr},                          // 7 bytes
      {"head_tracking_repair_installedx", nullptr},  // 31 bytes
      {"Apply_eq", nullptr},
      {"APPLY_EQ", nullptr},
      {"apply_eq ", nullptr},
      {" apply_eq", nullptr},
      {"apply", nullptr},
      {"", nullptr},
      {std::string("apply_eq\0", 9), nullptr},
  };
  for (const Case& c : cases) {
    const CommandEntry* entry = find_command(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_EQ(entry->name, c.found);
    }
  }
}

// Counts answers and lets a test wait for a number of them.
struct AnswerBoard {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex; read without it only after the callers are joined and the runtime is shut
  // down.
  int answers = 0;

  void note() {
    std::lock_guard lock(mutex);
    ++answers;
    changed.notify_all();
  }
  // Returns false when 20 seconds pass first, so a lost answer fails the test instead of hanging
  // it. The `>=` lets an extra answer through; the exact number is compared later.
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers >= count; });
  }
};

TEST(CommandDispatch, DeclinedNamesAreLeftToTheCallerUntouched) {
  test::TempFolder folder;
  CommandRuntime runtime = make_command_runtime(2, 2);
  auto context = std::make_shared<CommandContext>();
  context->app = test::make_test_app(folder.path);
  // The handler is given the runtime by address, so the runtime has to stay alive and in place for
  // as long as the handler is used.
  const CommandHandler handler = make_command_handler({context, &runtime});
  std::vector<std::string> names{"Show_main", "show_main ", "no_such_command_name",
                                 "head_tracking_repair_installedx"};
  // A listed name without a body yet, while there is one.
  for (const CommandEntry& entry : command_table())
    if (!entry.body) {
      // One such name is enough. If every entry has a body, nothing is added and the four fixed
      // names are still tested.
      names.emplace_back(entry.name);
      break;
    }
  for (const std::string& name : names) {
    auto answer = std::make_shared<Answer>();
    CommandInvoke invoke = test::make_invoke(name, "{}", answer);
    EXPECT_FALSE(handler(invoke)) << name;
    EXPECT_EQ(invoke.name, name);
    // A declined invoke must stay usable: the caller still needs the name and a callable reject to
    // answer it, as the next lines do.
    ASSERT_TRUE(invoke.responder.reject) << name;
    invoke.responder.reject(command_not_found_text(invoke.name));
    EXPECT_EQ(answer->text, "Command " + name + " not found");
  }
}

TEST(CommandDispatch, FiveHundredConcurrentCallsAnswerOnceEach) {
  test::TempFolder folder;
  CommandRuntime runtime = make_command_runtime(4, 2);
  auto context = std::make_shared<CommandContext>();
  context->app = test::make_test_app(folder.path);
  const CommandHandler handler = make_command_handler({context, &runtime});

  struct Call {
    std::string name;
    std::string args;
  };
  // The order matters: call i uses entry i % 10, so answers[0] to answers[9] cover each entry
  // once, and the text checks at the end rely on these positions.
  const Call mix[] = {
      {"mac_tap_supported", "{}"},
      {"login_item_set", R"({"enabled":true})"},
      {"login_item_set", "{}"},
      {"mac_capture_permission", "[]"},
      {"show_main", "{}"},
      {"log_listening_event", R"({"eventJson":"{\"e\":1}"})"},
      {"read_listening_log", "{}"},
      {"mac_tap_status", "{}"},                 // no engine registered: rejected by the frame
      {"get_source_eq ", R"({"sourceId":1})"},  // not a name: declined
      {"not_a_command", "{}"},
  };
  constexpr int kCalls = 500;
  AnswerBoard board;
  std::vector<std::shared_ptr<Answer>> answers;
  std::vector<std::thread> callers;
  // Filled before the threads start, so they only read the vector and never see it grow.
  for (int i = 0; i < kCalls; ++i) answers.push_back(std::make_shared<Answer>());
  for (int t = 0; t < 5; ++t) {
    callers.emplace_back([&, t] {
      // Thread t takes calls t, t + 5, t + 10 and so on, which splits the 500 without overlap.
      // With ten entries in the mix, each thread meets two of them: t and t + 5.
      for (int i = t; i < kCalls; i += 5) {
        const Call& call = mix[i % std::size(mix)];
        CommandInvoke invoke = test::make_invoke(call.name, call.args, answers[i]);
        // The original callbacks move into the wrappers, which call them first and count
        // afterwards. When the board reaches a number, that many answers have already been
        // recorded.
        auto resolve = std::move(invoke.responder.resolve);
        auto reject = std::move(invoke.responder.reject);
        invoke.responder.resolve = [&board, resolve](std::string json) {
          resolve(std::move(json));
          board.note();
        };
        invoke.responder.reject = [&board, reject](std::string text) {
          reject(std::move(text));
          board.note();
        };
        if (!handler(invoke)) invoke.responder.reject(command_not_found_text(invoke.name));
      }
    });
  }
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(board.wait_for(kCalls));
  // Shut down before the counts are read, so that a second answer from work still under way would
  // show up in them.
  command_runtime_shutdown(runtime);

  EXPECT_EQ(board.answers, kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // The total alone could hide one call answered twice and another not at all; the count of each
    // call rules that out.
    EXPECT_EQ(answers[i]->count, 1) << i;
  }
  // Each kind answered as it should, whichever thread ran it.
  EXPECT_EQ(answers[0]->text, "false");
  EXPECT_EQ(answers[1]->text, "macOS only");
  EXPECT_EQ(answers[2]->text,
            "invalid args `enabled` for command `login_item_set`: command login_item_set missing "
            "required key enabled");
  EXPECT_EQ(answers[3]->text, "\"granted\"");
  EXPECT_EQ(answers[4]->text, "null");
  // The name ends in a blank and is echoed unchanged, hence the two blanks before `not`.
  EXPECT_EQ(answers[8]->text, "Command get_source_eq  not found");
  EXPECT_EQ(answers[9]->text, "Command not_a_command not found");
}

TEST(CommandDispatch, ACallTheRuntimeNeverRanIsStillAnswered) {
  test::TempFolder folder;
  CommandRuntime runtime = make_command_runtime(1, 1);
  auto context = std::make_shared<CommandContext>();
  context->app = test::make_test_app(folder.path);
  // Shut down before the dispatch, so the call below can no longer be run.
  command_runtime_shutdown(runtime);
  auto answer = std::make_shared<Answer>();
  CommandInvoke invoke = test::make_invoke("mac_tap_supported", "{}", answer);
  // Dispatch still returns true, meaning that the call was taken and the caller must not answer it
  // too. The rejection has to come from the dispatching side.
  EXPECT_TRUE(dispatch_command({context, &runtime}, invoke));
  EXPECT_EQ(answer->count, 1);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->text, "command mac_tap_supported ended without an answer");
}

}  // namespace
}  // namespace ondara

namespace ondara {
namespace {

TEST(CommandDispatch, WorkWaitingOnThePlatformDoesNotHoldUpOtherCommands) {
  test::TempFolder folder;
  CommandRuntime runtime = make_command_runtime(1, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool platform_entered = false;
  bool platform_released = false;
  auto layer = std::make_shared<platform::AudioDeviceLayer>();
  // Stands for a platform call that hangs: it reports its entry, then waits, with the mutex
  // released, until the test lets it go. It uses the test's locals by reference, so it must have
  // returned before the test ends.
  layer->list_devices = [&]() -> Result<std::vector<platform::AudioDevice>> {
    std::unique_lock lock(mutex);
    platform_entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return platform_released; });
    return std::vector<platform::AudioDevice>{};
  };
  auto context = std::make_shared<CommandContext>();
  context->app = test::make_test_app(folder.path);
  context->devices = layer;
  const CommandHandler handler = make_command_handler({context, &runtime});

  auto slow = std::make_shared<Answer>();
  CommandInvoke list = test::make_invoke("list_output_devices", "{}", slow);
  ASSERT_TRUE(handler(list));
  {
    std::unique_lock lock(mutex);
    // Waits until the platform call is really stuck; otherwise the quick command might simply run
    // first and prove nothing.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return platform_entered; }));
  }
  // The only worker thread is free while the platform call hangs.
  auto quick = std::make_shared<std::promise<std::string>>();
  CommandInvoke stub;
  stub.name = "mac_tap_supported";
  stub.args_json = "{}";
  stub.responder.resolve = [quick](std::string json) { quick->set_value(json); };
  // Both outcomes set the promise, so a rejection shows up as a wrong text and not as a timeout.
  stub.responder.reject = stub.responder.resolve;
  ASSERT_TRUE(handler(stub));
  auto answered = quick->get_future();
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "false");
  EXPECT_EQ(slow->count, 0);
  {
    // The release must come before the shutdown, because the held call can answer only after it
    // returns. The count of 1 read afterwards shows that the shutdown waited for it.
    std::lock_guard lock(mutex);
    platform_released = true;
    changed.notify_all();
  }
  command_runtime_shutdown(runtime);
  EXPECT_EQ(slow->count, 1);
  EXPECT_EQ(slow->text, "[]");
}

}  // namespace
}  // namespace ondara
