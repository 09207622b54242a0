// Background threads tick repeatedly and stop when asked, at once, even in
// the middle of a long sleep.
#include "desktop/periodic_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace ondara {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicThread, StoppingWakesTheSleepAndJoins) {
  std::atomic<bool> started{false};
  std::atomic<int> ticks{0};
  Result<PeriodicThread> thread = start_periodic_thread(
      "test-periodic", std::chrono::hours(1), [&] { started = true; }, [&] { ++ticks; });
  ASSERT_TRUE(thread.ok());
  stop_periodic_thread(*thread);  // would wait an hour if the sleep were not woken
  EXPECT_FALSE(thread->thread.joinable());
  EXPECT_TRUE(started);
  EXPECT_EQ(ticks, 0);
  stop_periodic_thread(*thread);  // a second stop does nothing
}

TEST(PeriodicThread, TicksRepeatUntilTheThreadIsDestroyed) {
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  {
    // Destroyed at the end of the block: stops and joins.
    Result<PeriodicThread> thread = start_periodic_thread("", 1ms, nullptr, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++ticks;
      ticked.notify_all();
    });
    ASSERT_TRUE(thread.ok());
    std::unique_lock<std::mutex> lock(mutex);
    ticked.wait(lock, [&] { return ticks >= 3; });
  }
  EXPECT_GE(ticks, 3);
}

}  // namespace
}  // namespace ondara
