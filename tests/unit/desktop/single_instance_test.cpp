/*
 * Tests that one instance per runtime folder holds a lock and that later launches pass it their
 * arguments through a socket. become_primary_instance has three outcomes: an instance, a null
 * pointer when another holds the lock, or an error. Each test uses its own temporary folder, so
 * their locks and sockets don't meet.
 */
#include "desktop/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// Collects the messages a primary instance receives; the mutex guards the list between the
// receiving side and the test.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<InstanceMessage> messages;

  // The returned function points back to this Inbox, so the Inbox is declared before the instance
  // that calls it and outlives it.
  std::function<void(const InstanceMessage&)> sink() {
    return [this](const InstanceMessage& m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(m);
      arrived.notify_all();
    };
  }
};

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
  TempDir dir;
  const auto runtime = dir.path / "run";
  Inbox inbox;
  auto first = become_primary_instance(runtime, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_NE(*first, nullptr);

  auto second = become_primary_instance(runtime, [](const InstanceMessage&) {});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nullptr) << "the lock is held";

  // Spaces and the empty last argument must arrive unchanged, which joining the arguments with
  // blanks would not allow.
  InstanceMessage message{{"/usr/bin/ondara", "--minimized", "with space", ""}, "/home/x y"};
  Result<void> handed = hand_over_to_primary(runtime, message, 2s);
  ASSERT_TRUE(handed.ok()) << handed.error_text();
  // No wait is needed: a successful hand-over means the sink has already run.
  std::lock_guard<std::mutex> lock(inbox.mutex);
  ASSERT_EQ(inbox.messages.size(), 1u) << "taken before the answer";
  EXPECT_EQ(inbox.messages[0].args, message.args);
  EXPECT_EQ(inbox.messages[0].working_dir, "/home/x y");
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheRunningInstanceEnds) {
  TempDir dir;
  const auto runtime = dir.path / "run";
  {
    auto first = become_primary_instance(runtime, [](const InstanceMessage&) {});
    ASSERT_TRUE(first.ok() && *first);
  }
  EXPECT_FALSE(std::filesystem::exists(runtime / "ondara.sock"));
  // A socket file left by a killed instance does not stop the next one.
  std::ofstream(runtime / "ondara.sock") << "stale";
  Inbox inbox;
  auto next = become_primary_instance(runtime, inbox.sink());
  ASSERT_TRUE(next.ok() && *next);
  EXPECT_TRUE(hand_over_to_primary(runtime, {{"ondara"}, "/"}, 2s).ok());
}

// Nothing listens in the empty folder, so the call gives up with an error once its 200 ms are
// over.
TEST(SingleInstance, HandOverWithoutARunningInstanceFailsInTime) {
  TempDir dir;
  Result<void> handed = hand_over_to_primary(dir.path, {{"ondara"}, "/"}, 200ms);
  ASSERT_FALSE(handed.ok());
  EXPECT_EQ(handed.error_text(), "the running instance does not answer");
}

TEST(SingleInstance, RefusesARuntimeFolderOthersCanWrite) {
  TempDir dir;
  const auto runtime = dir.path / "shared";
  std::filesystem::create_directory(runtime);
  // Set explicitly because the process umask may have removed write permission from the folder on
  // creation.
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  auto primary = become_primary_instance(runtime, [](const InstanceMessage&) {});
  ASSERT_FALSE(primary.ok());
  EXPECT_NE(primary.error_text().find("not private"), std::string::npos);
}

}  // namespace
}  // namespace ondara
