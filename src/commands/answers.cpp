/*
 * Turns C++ values into the JSON text of command answers, with plain literals for null and
 * booleans and the JSON writer for text, lists and built values.
 */
#include "commands/answers.h"

#include "util/json/writer.h"

namespace ondara {

std::string answer_null() { return "null"; }

std::string answer_bool(bool value) { return value ? "true" : "false"; }

std::string answer_u32(uint32_t value) { return std::to_string(value); }

std::string answer_f32(float value) { return json_f32_text(value); }

std::string answer_optional_f32(std::optional<float> value) {
  return value ? answer_f32(*value) : answer_null();
}

std::string answer_string(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes can make the text grow further.
  out.reserve(text.size() + 2);
  json_append_string(out, text);
  return out;
}

std::string answer_strings(const std::vector<std::string>& texts) {
  JsonOut out;
  out.begin_array();
  for (const std::string& text : texts) out.string(text);
  out.end_array();
  // A member of a local is copied on return unless it is moved.
  return std::move(out.text);
}

std::string answer_value(const JsonValue& value) { return json_text(value); }

}  // namespace ondara
