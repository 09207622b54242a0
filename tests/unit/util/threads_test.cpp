#include "util/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/engine_state.h"
#include "util/log.h"

namespace ondara {
namespace {

// Runs f on a fresh thread so per-thread settings never leak into other tests.
template <typename F>
void on_new_thread(F f) {
  std::thread(f).join();
}

TEST(Threads, OperatingSystemGetsFifteenBytesLogsKeepTheFullName) {
  struct Case {
    std::string name, os_name;
  };
  const Case cases[] = {
      {"ondara-output-render", "ondara-output-r"},
      {"ondara-tagger", "ondara-tagger"},
      {"ondara-fifteen1", "ondara-fifteen1"},
  };
  for (const Case& c : cases) {
    on_new_thread([&] {
      set_thread_name(c.name);
      char os_name[64] = {};
      ASSERT_EQ(pthread_getname_np(pthread_self(), os_name, sizeof os_name), 0);
      EXPECT_EQ(std::string(os_name), c.os_name);
      EXPECT_EQ(thread_name(), c.name);
    });
  }
}

TEST(Threads, DenormalsBecomeZeroAfterFlushing) {
  on_new_thread([] {
    volatile float denormal = 1e-40f;
    volatile float small = 1e-30f;
    EXPECT_NE(denormal * 1.0f, 0.0f);
    EXPECT_NE(small * 1e-10f, 0.0f);
    flush_denormals();
    EXPECT_EQ(denormal * 1.0f, 0.0f);  // read as zero
    EXPECT_EQ(small * 1e-10f, 0.0f);   // results flushed
    EXPECT_NE(small * 1e-5f, 0.0f);    // normal numbers untouched
  });
}

// Whether real-time scheduling is granted depends on the machine; either way
// the answer must match the thread's policy and a refusal is logged only once.
TEST(Threads, RealtimeAnswerMatchesPolicyAndFailureIsLoggedOnce) {
  std::mutex m;
  std::vector<std::string> lines;
  log_set_sink([&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  int failures = 0;
  for (int i = 0; i < 2; ++i) {
    on_new_thread([&] {
      const bool ok = make_thread_realtime();
      int policy = 0;
      sched_param param{};
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
      policy &= ~SCHED_RESET_ON_FORK;
      EXPECT_EQ(ok, policy == SCHED_FIFO || policy == SCHED_RR) << policy;
      if (ok) {
        EXPECT_GT(param.sched_priority, 0);
      } else {
        ++failures;
      }
    });
  }
  log_flush();
  log_set_sink(nullptr);
  std::lock_guard lock(m);
  EXPECT_EQ(lines.size(), failures > 0 ? 1u : 0u);
  if (!lines.empty()) {
    EXPECT_EQ(lines[0].rfind("[ondara] real-time priority unavailable", 0), 0u);
  }
}

// On CPU 0 at SCHED_FIFO `priority`; false when the system refuses.
bool run_on_cpu0_at(int priority) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(0, &cpus);
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 &&
         pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) == 0;
}

char task_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

void spin(long iterations) {
  volatile long sink = 0;
  for (long i = 0; i < iterations; ++i) sink = sink + i;
}

// Priority inversion on one CPU: a low-priority holder, a high-priority
// waiter, and a middle-priority thread that is busy when the holder wants to
// finish. Without inheritance the middle thread's work runs first and the
// waiter waits for all of it; with inheritance the holder runs at the
// waiter's priority, so the waiter gets the lock before the middle finishes.
// Answers whether the waiter came first.
bool waiter_overtakes_middle_work(std::mutex& mutex) {
  std::atomic<bool> holding{false}, middle_busy{false};
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<int> finished{0};
  int waiter_place = 0;

  std::thread holder([&] {
    run_on_cpu0_at(1);
    std::lock_guard lock(mutex);
    holding = true;
    while (!middle_busy) std::this_thread::sleep_for(std::chrono::microseconds(100));
    spin(200'000);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread waiter([&] {
    run_on_cpu0_at(3);
    waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::lock_guard lock(mutex);
    waiter_place = ++finished;
  });
  // Once it has said who it is, the waiter sleeps only on the mutex.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((waiter_tid == 0 || task_state(waiter_tid) != 'S') &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread middle([&] {
    run_on_cpu0_at(2);
    middle_busy = true;
    spin(20'000'000);
    ++finished;
  });
  holder.join();
  waiter.join();
  middle.join();
  return waiter_place == 1;
}

TEST(Threads, PriorityInheritanceLetsAWaiterOvertakeMiddlePriorityWork) {
  bool permitted = false;
  std::thread([&] { permitted = run_on_cpu0_at(1); }).join();
  if (!permitted) GTEST_SKIP() << "real-time scheduling is not permitted here";

  std::mutex inheriting;
  inherit_priority(inheriting);
  EXPECT_TRUE(waiter_overtakes_middle_work(inheriting));
  // The engine's own mutex, which the real-time audio callbacks share with
  // ordinary threads (commands, analysers).
  EXPECT_TRUE(waiter_overtakes_middle_work(make_engine_state()->mutex));
}

}  // namespace
}  // namespace ondara
