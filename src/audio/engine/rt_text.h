#pragma once
// Builds one log line in a fixed buffer without allocating, for the audio
// threads. Text that does not fit is cut at the buffer's end.
#include <array>
#include <charconv>
#include <string_view>

#include "util/log.h"

namespace ondara {

struct RtText {
  std::array<char, kRtLogLineMax> buffer{};
  size_t length = 0;
};

inline void rt_clear(RtText& t) { t.length = 0; }

inline void rt_append(RtText& t, std::string_view text) {
  const size_t room = t.buffer.size() - t.length;
  const size_t n = text.size() < room ? text.size() : room;
  text.copy(t.buffer.data() + t.length, n);
  t.length += n;
}

// A number in fixed notation with `decimals` digits after the point; with
// `sign` a leading "+" on non-negative values.
inline void rt_append_fixed(RtText& t, float value, int decimals, bool sign = false) {
  char digits[64];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    rt_append(t, "?");
    return;
  }
  if (sign && digits[0] != '-') rt_append(t, "+");
  rt_append(t, std::string_view(digits, static_cast<size_t>(end - digits)));
}

inline std::string_view rt_view(const RtText& t) { return {t.buffer.data(), t.length}; }

}  // namespace ondara
