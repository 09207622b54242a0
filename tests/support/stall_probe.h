#pragma once
// How long the machine held back threads that nothing in it should delay: one
// real-time thread per processor, each bound to its processor, wakes every
// 2 ms and notes how late it woke. A virtual machine whose processors are
// paused by its host shows late wake-ups here that no priority in the guest
// can prevent; an audio failure that coincides with one is the machine's.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace ondara::test {

class StallProbe {
 public:
  StallProbe();  // starts the threads
  ~StallProbe();
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // The latest wake-up seen on any processor so far, in milliseconds.
  double worst_ms() const;
  // Wake-ups later than `ms` milliseconds so far, over all processors.
  size_t later_than(double ms) const;
  // When those late wake-ups came (steady clock), in no particular order.
  std::vector<std::chrono::steady_clock::time_point> times_later_than(double ms) const;
  // Whether the threads got real-time priority (else they measure the
  // ordinary scheduler's delays too).
  bool real_time() const { return real_time_.load(); }

 private:
  struct Slot;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> real_time_{true};
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace ondara::test
