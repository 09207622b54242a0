#pragma once
// Counts heap allocations and frees made by the calling thread while a guard is active,
// so tests can prove that a real-time callback never allocates. Linking this
// file replaces the global operator new for the whole test binary.
#include <cstddef>

namespace ondara::test {

// Allocations and frees seen on this thread since the last reset, while
// counting.
size_t thread_allocations();
size_t thread_frees();
void reset_thread_allocations();
void set_thread_counting(bool on);

// Counts allocations of the current thread for its lifetime.
struct AllocationScope {
  AllocationScope() { reset_thread_allocations(); set_thread_counting(true); }
  ~AllocationScope() { set_thread_counting(false); }
  size_t count() const { return thread_allocations(); }
  size_t frees() const { return thread_frees(); }
};

}  // namespace ondara::test
