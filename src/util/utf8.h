#pragma once
// UTF-8 validation for text that arrives from outside (files, JSON).
#include <cstddef>
#include <string>
#include <string_view>

namespace ondara {

// True when `s` is well-formed UTF-8: shortest encodings only, no surrogates,
// nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// `s` with every byte that does not start a well-formed sequence replaced by
// U+FFFD (so the result is valid UTF-8; valid input comes back unchanged).
std::string to_valid_utf8(std::string_view s);

// The longest prefix of the valid UTF-8 text `s` that fits `max_bytes` and
// ends at a character boundary.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

}  // namespace ondara
