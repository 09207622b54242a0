#pragma once
// Small text helpers shared by the parsers of files, headers and tool output.
#include <string_view>

namespace ondara {

// `s` without leading and trailing ASCII whitespace (space, tab, CR, LF,
// vertical tab, form feed).
inline std::string_view trim_whitespace(std::string_view s) {
  constexpr std::string_view kWhitespace = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhitespace) - first + 1);
}

}  // namespace ondara
