#pragma once
// Builds one log line in a fixed buffer without allocating, for the audio
// threads. Text that does not fit is cut at the buffer's end.
#include <array>
#include <charconv>
#include <string_view>

#include "util/log.h"

namespace ondara {

template <size_t Capacity>
struct RtTextOf {
  std::array<char, Capacity> buffer{};
  size_t length = 0;
};
using RtText = RtTextOf<kRtLogLineMax>;
using RtLongText = RtTextOf<kRtLogLongLineMax>;  // for log_long_line_rt

template <size_t N>
void rt_clear(RtTextOf<N>& t) {
  t.length = 0;
}

template <size_t N>
void rt_append(RtTextOf<N>& t, std::string_view text) {
  const size_t room = t.buffer.size() - t.length;
  const size_t n = text.size() < room ? text.size() : room;
  text.copy(t.buffer.data() + t.length, n);
  t.length += n;
}

// A number in fixed notation with `decimals` digits after the point; with
// `sign` a leading "+" on non-negative values.
template <size_t N>
void rt_append_fixed(RtTextOf<N>& t, float value, int decimals, bool sign = false) {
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

template <size_t N>
std::string_view rt_view(const RtTextOf<N>& t) {
  return {t.buffer.data(), t.length};
}

}  // namespace ondara
