/*
 * Backs the global new and delete operators with malloc and free, tallying calls in per-thread
 * counters. A thread turns counting on for itself, runs the code under test and reads its own
 * totals, so work on other threads does not disturb them. Switching counting off leaves the totals
 * readable until the next reset.
 */
#include "support/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
thread_local size_t frees = 0;

// Deleting null is legal and releases nothing, so it is not tallied. Blocks from malloc and
// aligned_alloc both end here, as free accepts either.
void counted_free(void* p) noexcept {
  if (counting && p) ++frees;
  std::free(p);
}

void* counted_alloc(std::size_t size) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would look like exhaustion below.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}
void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (counting) ++allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment: 100 bytes at 64 becomes 128. Size 0 stays 0, so one
  // whole alignment unit is requested instead.
  const std::size_t rounded = ((size + a - 1) / a) * a;
  if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace ondara::test {
size_t thread_allocations() { return allocations; }
size_t thread_frees() { return frees; }
void reset_thread_allocations() {
  allocations = 0;
  frees = 0;
}
void set_thread_counting(bool on) { counting = on; }
}  // namespace ondara::test

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
// A failed attempt is still counted, because the tally precedes malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return counted_alloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return counted_alloc(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
