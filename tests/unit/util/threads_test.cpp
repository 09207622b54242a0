#include "util/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace ondara
