#pragma once
// Caps on the lists commands accept where nothing else bounds them (bands of
// a profile, tolerance limits, ear bands, clarity bands, fit points): far
// above any real use, low enough that every accepted design answers in
// milliseconds and runs in real time. A longer list is refused before
// anything changes.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara::commands {

inline constexpr size_t kMaxListEntries = 128;

// "too many WHAT: N (at most 128)" beyond the cap.
inline Result<void> within_list_cap(std::string_view what, size_t count) {
  if (count <= kMaxListEntries) return {};
  return make_error("too many " + std::string(what) + ": " + std::to_string(count) +
                    " (at most " + std::to_string(kMaxListEntries) + ")");
}

}  // namespace ondara::commands
