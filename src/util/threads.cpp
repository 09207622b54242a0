/*
 * Prepares threads for audio work: name, real-time priority and treatment of denormal floats, plus
 * mutexes that pass priority on. Priority is asked of rtkit over the system bus first, then of the
 * kernel through SCHED_FIFO. If both refuse, the thread carries on at normal priority and the
 * reasons are logged once per process.
 */
#include "util/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "util/log.h"
#include "util/result.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ondara {
namespace {

thread_local std::string current_name;

constexpr uint64_t kBusTimeoutUsec = 2'000'000;
constexpr const char* kRtkitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

std::string bus_error_text(const sd_bus_error& error, int r) {
  if (error.message) return error.message;
  // sd-bus returns errno values negated, and a failure may come without a message.
  return std::strerror(-r);
}

// rtkit grants real-time scheduling only to processes that limit their
// real-time CPU time (RLIMIT_RTTIME) to at most what it allows.
Result<void> rtkit_make_realtime(int priority) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return make_error(std::string("system bus: ") + std::strerror(-r));
  sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  Result<void> result;
  int32_t max_priority = 0;
  int64_t max_rttime = 0;
  r = sd_bus_get_property_trivial(bus, kRtkitService, kRtkitPath, kRtkitService,
                                  "MaxRealtimePriority", &error, 'i', &max_priority);
  if (r >= 0)
    r = sd_bus_get_property_trivial(bus, kRtkitService, kRtkitPath, kRtkitService, "RTTimeUSecMax",
                                    &error, 'x', &max_rttime);
  if (r < 0) {
    result = make_error("rtkit: " + bus_error_text(error, r));
  } else {
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    const auto allowed = static_cast<rlim_t>(std::max<int64_t>(max_rttime, 0));
    // Lowered only, since an unprivileged process cannot raise a hard limit again. The limit
    // applies to the whole process, not just this thread.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > allowed) {
      limit.rlim_cur = limit.rlim_max = allowed;
      setrlimit(RLIMIT_RTTIME, &limit);
    }
    const auto tid = static_cast<uint64_t>(::syscall(SYS_gettid));
    // The inner max keeps the upper bound at 1 or more, as clamp needs. With a maximum of 10, a
    // request for 20 becomes 10.
    const auto prio = static_cast<uint32_t>(std::clamp(priority, 1, std::max(max_priority, 1)));
    // The same error object serves the next call, so it is emptied first.
    sd_bus_error_free(&error);
    error = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(bus, kRtkitService, kRtkitPath, kRtkitService, "MakeThreadRealtime",
                           &error, nullptr, "tu", tid, prio);
    if (r < 0) result = make_error("rtkit: " + bus_error_text(error, r));
  }
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return result;
}

Result<void> fifo_make_realtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  if (int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); r != 0)
    return make_error(std::string("SCHED_FIFO: ") + std::strerror(r));
  return {};
}

}  // namespace

void set_thread_name(const std::string& name) {
  current_name = name;
  // Linux allows 15 bytes plus the terminator and rejects longer names outright, so the system
  // gets a cut copy while thread_name returns the full one.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& thread_name() { return current_name; }

bool make_thread_realtime() {
  auto via_rtkit = rtkit_make_realtime(kAudioThreadPriority);
  if (via_rtkit) return true;
  auto via_fifo = fifo_make_realtime(kAudioThreadPriority);
  if (via_fifo) return true;
  static std::atomic<bool> reported{false};
  // exchange returns the old value, so just one thread logs even when several fail together.
  if (!reported.exchange(true)) {
    log_line("[ondara] real-time priority unavailable (" + via_rtkit.error_text() + "; " +
             via_fifo.error_text() + "); audio threads run at normal priority");
  }
  return false;
}

// Call this before any thread uses the mutex, as it is destroyed and rebuilt in place. A holder
// then runs at the priority of its highest waiter, so a normal thread holding the lock is not kept
// off the processor while an audio thread waits. If the protocol is refused, the mutex stays as it
// was.
void inherit_priority(std::mutex& mutex) {
  // std::mutex is a plain pthread mutex whose protocol can only be chosen
  // when it is initialised: initialise it again, unused, with the protocol.
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0) {
    pthread_mutex_t* native = mutex.native_handle();
    pthread_mutex_destroy(native);
    pthread_mutex_init(native, &attr);
  }
  pthread_mutexattr_destroy(&attr);
}

// Denormals, floats below about 1.2e-38 such as a fading tail, can be very slow to compute with;
// this makes them zero. The setting belongs to the calling thread, so call it on the thread that
// does the arithmetic.
void flush_denormals() {
#if defined(__x86_64__) || defined(__i386__)
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  // Bit 24 is FZ, flush to zero; the other bits are kept.
  asm volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t(1) << 24)));
#endif
}

}  // namespace ondara
