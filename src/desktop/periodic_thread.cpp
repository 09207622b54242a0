/*
 * Runs a callback at a fixed pause on its own thread until stopped. The stop flag, mutex and
 * condition variable live in a shared block that the thread co-owns, so the PeriodicThread handle
 * can be moved while it runs. Destroying the handle, or assigning over it, stops and joins the
 * thread first.
 */
#include "desktop/periodic_thread.h"

#include <system_error>

#include "util/threads.h"

namespace ondara {

PeriodicThread& PeriodicThread::operator=(PeriodicThread&& other) {
  if (this != &other) {
    stop_periodic_thread(*this);
    stop = std::move(other.stop);
    thread = std::move(other.thread);
  }
  return *this;
}

PeriodicThread::~PeriodicThread() { stop_periodic_thread(*this); }

Result<PeriodicThread> start_periodic_thread(std::string name, std::chrono::milliseconds period,
                                             std::function<void()> on_start,
                                             std::function<void()> tick) {
  PeriodicThread t;
  t.stop = std::make_shared<PeriodicStop>();
  try {
    t.thread = std::thread([stop = t.stop, name = std::move(name), period,
                            on_start = std::move(on_start), tick = std::move(tick)] {
      if (!name.empty()) set_thread_name(name);
      if (on_start) on_start();
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(stop->mutex);
          // Stopping ends the wait at once and skips the tick. The period starts after the
          // previous tick returns, so ticks do not overlap.
          if (stop->wake.wait_for(lock, period, [&] { return stop->stopping; })) return;
        }
        // Runs without the lock, so a stop request can be recorded during a long tick.
        tick();
      }
    });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return t;
}

// Blocks until a running tick has finished, so it must not be called from the tick itself.
// Repeated calls and empty handles do nothing more.
void stop_periodic_thread(PeriodicThread& t) {
  if (t.stop) {
    std::lock_guard<std::mutex> lock(t.stop->mutex);
    t.stop->stopping = true;
    t.stop->wake.notify_all();
  }
  if (t.thread.joinable()) t.thread.join();
}

}  // namespace ondara
