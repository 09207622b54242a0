#pragma once
// Logging to standard error, one line per event, written by a logger thread.
// Non-real-time code calls `log_line`; real-time threads call `log_line_rt`,
// which copies the text into a preallocated slot and never blocks or
// allocates (a full queue drops the line and counts the drop).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ondara {

// Queues one line (without its newline) for standard error. Starts the logger
// thread on first use. Safe from any non-real-time thread.
void log_line(std::string_view text);

// Starts the logger thread if it is not running. Real-time lines wait in their
// queue until the thread runs, so call this before starting audio threads.
void log_start();

// Real-time safe variant: at most `kRtLogLineMax` bytes are kept.
inline constexpr size_t kRtLogLineMax = 512;
bool log_line_rt(std::string_view text) noexcept;

// Real-time safe as well, for lines up to `kRtLogLongLineMax` bytes: the
// line travels in consecutive slots and is written whole.
inline constexpr size_t kRtLogLongLineMax = 32 * kRtLogLineMax;
bool log_long_line_rt(std::string_view text) noexcept;

// Blocks until every line queued before the call has been written.
void log_flush();

// Lines dropped because the real-time queue was full.
size_t log_dropped_lines();

// Tests: route lines to `sink` instead of standard error (nullptr restores).
void log_set_sink(std::function<void(std::string_view)> sink);

}  // namespace ondara
