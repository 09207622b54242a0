#pragma once
// Per-thread set-up: names, real-time priority for audio threads and
// denormal flushing. Each function acts on the calling thread.
#include <mutex>
#include <string>

namespace ondara {

// Names the thread. The operating system keeps at most 15 bytes, so it gets
// the first 15; thread_name() keeps the full name for log lines.
void set_thread_name(const std::string& name);
const std::string& thread_name();

// Priority audio threads ask for (clamped to what rtkit allows).
inline constexpr int kAudioThreadPriority = 10;

// Raises the thread to real-time scheduling: through rtkit on the system bus,
// else SCHED_FIFO directly. The first failure in the process is logged once;
// the thread then runs at normal priority. Returns whether it succeeded. May
// block on D-Bus for up to two seconds: call it once per thread, not per
// buffer.
bool make_thread_realtime();

// Makes `mutex` lend its holder the priority of the highest-priority thread
// waiting for it (POSIX priority inheritance). A real-time audio thread that
// waits for a lock an ordinary thread holds then waits only for the holder's
// critical section, not also for every thread of a priority in between that
// would otherwise preempt the holder. Call before the mutex is first used.
void inherit_priority(std::mutex& mutex);

// Denormal numbers become zero (flush-to-zero, denormals-are-zero) for the
// rest of the thread's life: filters decaying towards silence then cost no
// more than any other samples.
void flush_denormals();

}  // namespace ondara
