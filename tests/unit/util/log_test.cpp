/*
 * Checks that lines given to the ordinary call and to the real-time calls reach the sink in order,
 * cut to their limits, and that a full real-time queue refuses lines instead of blocking. The
 * tests install a sink, log from one or several threads, call log_flush and then inspect what the
 * sink stored. The sink runs on a different thread from the callers, so the stored lines are
 * guarded by a mutex, and the sink is cleared before the objects it captured go away.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"

namespace ondara {
namespace {

// Collects the lines the logger writes, in the order it writes them.
struct CapturedLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  CapturedLog() {
    // The sink keeps a pointer to this object, so the object must stay where it is until the
    // destructor removes the sink.
    log_set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~CapturedLog() { log_set_sink(nullptr); }

  std::vector<std::string> take() {
    // Flush before locking: the sink needs the same mutex for each line, so flushing with it held
    // could wait forever.
    log_flush();
    std::lock_guard lock(mutex);
    return std::move(lines);
  }
};

TEST(Log, LinesOfOneThreadKeepTheirOrderAcrossBothQueues) {
  CapturedLog log;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::string text = "[ondara] line " + std::to_string(i);
    if (i % 3 == 0)
      ASSERT_TRUE(log_line_rt(text));
    else
      log_line(text);
    expected.push_back(text);
  }
  EXPECT_EQ(log.take(), expected);
}

TEST(Log, RealTimeLinesFromSeveralThreadsAllArriveInOrderPerThread) {
  CapturedLog log;
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        // A momentarily full queue is retried here; the real-time path never waits.
        while (!log_line_rt(text)) std::this_thread::yield();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = log.take();
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  // next[t] is the number expected next from thread t. Threads may interleave freely, but a lost,
  // repeated or swapped line within one thread breaks the match.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    const int t = std::stoi(line.substr(0, line.find(':')));
    EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

TEST(Log, RealTimeLinesAreCutToTheirSlot) {
  CapturedLog log;
  const std::string long_line(kRtLogLineMax + 100, 'x');
  ASSERT_TRUE(log_line_rt(long_line));
  log_line(long_line);
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], long_line.substr(0, kRtLogLineMax));
  EXPECT_EQ(lines[1], long_line);
}

TEST(Log, LongRealTimeLinesArriveWholeAmongOtherThreadsLines) {
  CapturedLog log;
  constexpr int kThreads = 3, kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Lengths around the slot size and up to a dozen slots.
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
        // The length depends only on t and i, so the check below can rebuild the same text. For t
        // = 2 and i = 10 it is 2370 before the modulo.
        text.append(static_cast<size_t>(i * 137 + t * 500) % (12 * kRtLogLineMax), char('a' + t));
        while (!(t == 0 ? log_line_rt(text) : log_long_line_rt(text))) std::this_thread::yield();
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string longest(kRtLogLongLineMax + 10, 'z');
  ASSERT_TRUE(log_long_line_rt(longest));
  auto lines = log.take();
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines + 1));
  // This line was queued after every writer had been joined, so it must be the last; the loop
  // below stops one short of it.
  EXPECT_EQ(lines.back(), longest.substr(0, kRtLogLongLineMax));
  std::vector<int> next(kThreads, 0);
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const std::string& line = lines[k];
    const int t = std::stoi(line.substr(0, line.find(':')));
    const int i = next[t]++;
    std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
    text.append(static_cast<size_t>(i * 137 + t * 500) % (12 * kRtLogLineMax), char('a' + t));
    // Thread 0 used log_line_rt, so its text is cut at one slot; the others used log_long_line_rt
    // and must arrive whole.
    EXPECT_EQ(line, t == 0 ? text.substr(0, kRtLogLineMax) : text);
  }
}

TEST(Log, FullRealTimeQueueDropsAndCountsWithoutAllocating) {
  // Hold the logger inside the sink so nothing drains the queue.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool entered = false, released = false;
  std::vector<std::string> lines;
  log_set_sink([&](std::string_view line) {
    std::unique_lock lock(gate_mutex);
    entered = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return released; });
    lines.emplace_back(line);
  });
  log_line("hold");
  {
    // Wait until the sink has been entered with "hold". Before that, the logger could still drain
    // lines and the queue might not fill.
    std::unique_lock lock(gate_mutex);
    gate_cv.wait(lock, [&] { return entered; });
  }

  // Take a starting value, because refused attempts in earlier tests may already have raised the
  // counter.
  const size_t dropped_before = log_dropped_lines();
  size_t accepted = 0, refused = 0;
  {
    test::AllocationScope scope;
    for (int i = 0; i < 2000; ++i) {
      // The text is built on the stack, so an allocation counted in this scope cannot come from
      // the test's own formatting.
      char text[32];
      std::snprintf(text, sizeof text, "rt %d", i);
      if (log_line_rt(text))
        ++accepted;
      else
        ++refused;
    }
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(log_dropped_lines() - dropped_before, refused);

  {
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate_cv.notify_all();
  log_flush();
  // The sink captured this test's locals by reference, so it has to go before they do.
  log_set_sink(nullptr);
  // The accepted lines are the first ones, all written, in order.
  ASSERT_EQ(lines.size(), accepted + 1);
  EXPECT_EQ(lines[0], "hold");
  for (size_t i = 0; i < accepted; ++i) EXPECT_EQ(lines[i + 1], "rt " + std::to_string(i));
}

}  // namespace
}  // namespace ondara
