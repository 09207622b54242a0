#pragma once
// UTF-8 validation for text that arrives from outside (files, JSON).
#include <string_view>

namespace ondara {

// True when `s` is well-formed UTF-8: shortest encodings only, no surrogates,
// nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

}  // namespace ondara
