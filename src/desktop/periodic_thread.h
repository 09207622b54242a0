#pragma once
// A background thread that sleeps a period, runs one tick, and repeats until
// it is stopped. Stopping wakes the sleep at once and joins the thread, so
// the program's exit never waits out a period and nothing the tick holds
// outlives the stop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/result.h"

namespace ondara {

struct PeriodicStop {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
};

struct PeriodicThread {
  std::shared_ptr<PeriodicStop> stop;
  std::thread thread;

  PeriodicThread() = default;
  PeriodicThread(PeriodicThread&&) = default;
  PeriodicThread& operator=(PeriodicThread&&);
  ~PeriodicThread();  // stops and joins
};

// `name` empty: the thread keeps the process's default name. `on_start` runs
// on the thread before its first sleep. Fails when the thread cannot be made.
Result<PeriodicThread> start_periodic_thread(std::string name, std::chrono::milliseconds period,
                                             std::function<void()> on_start,
                                             std::function<void()> tick);

// Lets a running tick finish, then joins. Idempotent; never from the thread
// itself.
void stop_periodic_thread(PeriodicThread& thread);

}  // namespace ondara
