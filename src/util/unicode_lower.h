#pragma once
// Full Unicode lower-casing (the default, locale-independent rules, with
// special cases such as final sigma and 'İ'), for matching names without
// regard to case.
#include <string>
#include <string_view>

namespace ondara {

// The lower-cased text. Bytes that are not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// Whether the lower-cased `text` contains the lower-cased `query` (the empty
// query is contained in everything).
bool contains_ignoring_case(std::string_view text, std::string_view query);

}  // namespace ondara
