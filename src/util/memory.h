#pragma once
// The C library's allocator keeps memory a large block once held: after such
// a block is freed it raises its threshold for mapping blocks of their own,
// and later large blocks come from its heaps, which it rarely gives back. A
// fixed threshold keeps every block of 128 KiB and more mapped on its own and
// unmapped when freed, so a large command's text goes back to the system as
// soon as it is dropped. Called once at the start of a program.
#include <malloc.h>

namespace ondara {

inline void give_large_blocks_back_at_once() { (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

// Gives back what the allocator holds free (after a large command).
inline void trim_free_memory() { (void)malloc_trim(0); }

}  // namespace ondara
