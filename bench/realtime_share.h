// Cost of audio work as a share of the real time it stands for: counter
// "rt_pct", the per cent of one core needed to keep up. Counted in this
// thread's CPU time, so other load on the machine does not count.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace ondara {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Put one in scope just before the benchmark loop: each iteration processes
// `block_seconds` of audio.
struct RealtimeShare {
  benchmark::State& state;
  double block_seconds;
  double start = thread_cpu_seconds();
  ~RealtimeShare() {
    const double seconds = thread_cpu_seconds() - start;
    state.counters["rt_pct"] =
        100.0 * seconds / (double(std::max<int64_t>(state.iterations(), 1)) * block_seconds);
  }
};

}  // namespace ondara
