// Real-time priority through rtkit, against a private D-Bus daemon standing
// in for the system bus and a RealtimeKit service of our own on it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "util/paths.h"
#include "util/threads.h"

// Tests make_thread_realtime from both ends of the bus. SetUp spawns a daemon and points
// DBUS_SYSTEM_BUS_ADDRESS at its socket, serve() answers there from a thread of its own, and
// realtime_on_new_thread() makes the call and brings back an Outcome. The tests compare that with
// what FakeRtkit recorded on the service thread.
extern char** environ;

namespace ondara {
namespace {

namespace fs = std::filesystem;

// What the service answers and what it was asked.
struct FakeRtkit {
  // The service thread reads the plain fields, so a test sets them before serve(); the atomics
  // carry its records back.
  int32_t max_priority = 20;
  int64_t rttime_usec_max = 200000;
  bool refuse = false;
  std::atomic<int> calls{0};
  std::atomic<uint64_t> thread_id{0};
  std::atomic<uint32_t> priority{0};
};

int make_thread_realtime_method(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* fake = static_cast<FakeRtkit*>(userdata);
  uint64_t tid = 0;
  uint32_t prio = 0;
  if (int r = sd_bus_message_read(m, "tu", &tid, &prio); r < 0) return r;
  // Recorded before the refusal check, so a refused call counts too.
  fake->calls++;
  fake->thread_id = tid;
  fake->priority = prio;
  if (fake->refuse)
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "operation not permitted");
  return sd_bus_reply_method_return(m, "");
}

// With no getter, sd-bus reads each property straight from the FakeRtkit at the given offset, so
// "i" and "x" must match int32_t and int64_t.
const sd_bus_vtable kRtkitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", make_thread_realtime_method,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", nullptr, offsetof(FakeRtkit, max_priority),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", nullptr, offsetof(FakeRtkit, rttime_usec_max),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

class Rtkit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    dir = *d;
    const std::string socket = (dir / "bus").string();
    address = "unix:path=" + socket;
    std::string address_arg = "--address=" + address;
    // --nofork keeps the spawned pid the daemon's own, so TearDown can signal and reap it.
    const char* argv[] = {"dbus-daemon", "--session",         "--nofork",
                          "--nopidfile", address_arg.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv),
                           environ),
              0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket)) << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }

  void TearDown() override {
    stop = true;
    if (service.joinable()) service.join();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Still -1 if SetUp stopped before the spawn; kill(-1) would signal every process we may
    // signal.
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  // Serves org.freedesktop.RealtimeKit1 until the test ends.
  void serve(FakeRtkit& fake) {
    std::atomic<bool> ready{false};
    // The thread sets the local `ready` once and never touches it again, so serve() may return as
    // soon as it sees it.
    service = std::thread([&, this] {
      sd_bus* bus = nullptr;
      sd_bus_new(&bus);
      sd_bus_set_address(bus, address.c_str());
      sd_bus_set_bus_client(bus, 1);
      if (sd_bus_start(bus) < 0 ||
          sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                   "org.freedesktop.RealtimeKit1", kRtkitVtable, &fake) < 0 ||
          sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0) < 0) {
        // Set on failure too, or serve() would wait forever.
        ready = true;
        sd_bus_unref(bus);
        return;
      }
      ready = true;
      while (!stop) {
        // A positive result means more may be queued, so it waits only when idle, at most 50 ms
        // before looking at `stop` again.
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 50'000);
      }
      sd_bus_flush_close_unref(bus);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  fs::path dir;
  std::string address;
  pid_t daemon = -1;
  std::thread service;
  std::atomic<bool> stop{false};
};

struct Outcome {
  bool ok = false;
  uint64_t tid = 0;
  int policy = 0;
};

Outcome realtime_on_new_thread() {
  Outcome o;
  std::thread([&] {
    o.tid = static_cast<uint64_t>(::syscall(SYS_gettid));
    o.ok = make_thread_realtime();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &o.policy, &param);
    // The kernel may report this flag within the policy, which would then not equal SCHED_FIFO.
    o.policy &= ~SCHED_RESET_ON_FORK;
  }).join();
  return o;
}

// rtkit is asked for the calling thread, at our priority or at its maximum
// when that is lower, after the process limited its real-time CPU time.
TEST_F(Rtkit, GrantsTheCallingThreadWithinItsLimits) {
  struct Case {
    int32_t max_priority;
    uint32_t expected_priority;
  };
  // A maximum of 20 leaves our priority as it is; a maximum of 5 lowers the request to 5.
  for (Case c : {Case{20, uint32_t(kAudioThreadPriority)}, Case{5, 5}}) {
    SCOPED_TRACE(c.max_priority);
    FakeRtkit fake;
    fake.max_priority = c.max_priority;
    fake.rttime_usec_max = 150000;
    serve(fake);
    const Outcome o = realtime_on_new_thread();
    // The fake changes no scheduling, so success here rests on its reply alone.
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(fake.calls.load(), 1);
    EXPECT_EQ(fake.thread_id.load(), o.tid);
    EXPECT_EQ(fake.priority.load(), c.expected_priority);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_EQ(limit.rlim_max, rlim_t(150000));
    EXPECT_EQ(limit.rlim_cur, rlim_t(150000));
    // The thread must end before this round's fake goes out of scope and before serve() assigns
    // `service` again, since assigning over a joinable thread terminates the program. With `stop`
    // left true, the next service would quit its loop at once.
    stop = true;
    service.join();
    stop = false;
  }
}

// A refusal falls back to SCHED_FIFO; whether that is allowed depends on the
// machine, and the answer must match the thread's policy.
TEST_F(Rtkit, RefusalFallsBackToFifo) {
  FakeRtkit fake;
  fake.refuse = true;
  serve(fake);
  const Outcome o = realtime_on_new_thread();
  // One recorded call shows that the service was reached and did the refusing.
  EXPECT_EQ(fake.calls.load(), 1);
  EXPECT_EQ(o.ok, o.policy == SCHED_FIFO);
}

}  // namespace
}  // namespace ondara
