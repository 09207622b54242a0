#pragma once
// Answers of command bodies: the JSON text the page receives, or a rejection
// text sent as it is. Each writer gives the JSON form of one answer type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.h"
#include "util/result.h"

namespace ondara {

// JSON text of the answer, or the rejection text.
using CommandAnswer = Result<std::string>;

std::string answer_null();
std::string answer_bool(bool value);
std::string answer_u32(uint32_t value);
// Shortest form that reads back to the same 32-bit value ("0.0"), null when
// not finite.
std::string answer_f32(float value);
std::string answer_optional_f32(std::optional<float> value);
std::string answer_string(std::string_view text);
std::string answer_strings(const std::vector<std::string>& texts);
// A value built at run time: objects with their keys in ascending byte order.
std::string answer_value(const JsonValue& value);

}  // namespace ondara
