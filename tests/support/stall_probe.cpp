/*
 * Measures scheduling delay with one thread per processor, each sleeping to absolute deadlines and
 * comparing the clock with them on waking. Wake-ups more than one period late go into that
 * thread's own slot, under the slot's lock. The query methods lock one slot after another while
 * the threads keep running, so an answer is not a snapshot of a single instant.
 */
#include "support/stall_probe.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <mutex>

namespace ondara::test {

namespace {

constexpr long kPeriodNs = 2'000'000;

long long to_ns(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

timespec from_ns(long long ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000LL), static_cast<long>(ns % 1'000'000'000LL)};
}

}  // namespace

struct StallProbe::Slot {
  // One lock per slot, so probe threads never wait for each other, only for a reader.
  mutable std::mutex mutex;
  std::vector<long long> late_ns;  // wake-ups later than one period
  // Same length and order as late_ns: times_later_than pairs the two by index.
  std::vector<long long> at_ns;    // and when each came (CLOCK_MONOTONIC)
  long long worst_ns = 0;
};

StallProbe::StallProbe() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned cpu = 0; cpu < processors; ++cpu) {
    // Held by pointer so that a slot stays put when the vector grows, since earlier threads are
    // already using theirs.
    slots_.push_back(std::make_unique<Slot>());
    Slot* slot = slots_.back().get();
    threads_.emplace_back([this, slot, cpu] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      sched_param param{};
      param.sched_priority = sched_get_priority_max(SCHED_FIFO);
      // One refused thread is enough to clear the flag for the whole probe.
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) real_time_ = false;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long due = to_ns(now);
      while (!stopping_.load(std::memory_order_relaxed)) {
        due += kPeriodNs;
        const timespec wake = from_ns(due);
        // An absolute deadline keeps the loop's own running time from adding up as drift.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long late = to_ns(now) - due;
        if (late > kPeriodNs) {
          std::lock_guard lock(slot->mutex);
          slot->late_ns.push_back(late);
          slot->at_ns.push_back(to_ns(now));
          slot->worst_ns = std::max(slot->worst_ns, late);
          // Woken at 17 ms for a deadline of 10, a thread notes 7 ms and next aims for 19. Without
          // this, the missed deadlines at 12 and 14 would be noted as stalls of their own.
          due = to_ns(now);  // one long stall counts once
        }
      }
    });
  }
}

StallProbe::~StallProbe() {
  // Set before joining, or the loops would not end. Each thread sees it after its current sleep,
  // and must be finished before the slots it writes to are destroyed.
  stopping_ = true;
  for (auto& t : threads_) t.join();
}

double StallProbe::worst_ms() const {
  long long worst = 0;
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    worst = std::max(worst, slot->worst_ns);
  }
  return static_cast<double>(worst) / 1e6;
}

// Delays of up to one period are not stored, so any `ms` below 2 gives the same count as 2.
size_t StallProbe::later_than(double ms) const {
  size_t count = 0;
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    count += static_cast<size_t>(std::count_if(slot->late_ns.begin(), slot->late_ns.end(),
                                                [ms](long long ns) { return ns > ms * 1e6; }));
  }
  return count;
}

std::vector<std::chrono::steady_clock::time_point> StallProbe::times_later_than(double ms) const {
  // The steady clock is CLOCK_MONOTONIC.
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    for (size_t i = 0; i < slot->late_ns.size(); ++i) {
      if (slot->late_ns[i] <= ms * 1e6) continue;
      times.emplace_back(std::chrono::nanoseconds(slot->at_ns[i]));
    }
  }
  return times;
}

}  // namespace ondara::test
