#pragma once
// Building JSON text field by field, for records whose keys are written in
// their declared order.
//
//   JsonOut out;
//   out.begin_object();
//   out.key("rms_l"); out.f32(levels.rms_l);
//   out.key("bands"); out.begin_array(); for (float b : bands) out.f32(b); out.end_array();
//   out.end_object();
//   std::string text = std::move(out.text);
#include <cstdint>
#include <string>
#include <string_view>

namespace ondara {

struct JsonValue;

struct JsonOut {
  std::string text;
  bool need_comma = false;

  JsonOut() { text.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f32(float v);  // shortest form; null when not finite
  void f64(double v);
  void string(std::string_view s);
  void value(const JsonValue& v);
  void raw(std::string_view json_text);  // an already written JSON value
};

// Appends `s` as a JSON string literal: quotes, backslash, and control
// characters escaped (\b \f \n \r \t, others as \u00XX); everything else,
// including non-ASCII UTF-8, is copied unchanged.
void json_append_string(std::string& out, std::string_view s);

// The shortest JSON number for a 32-bit float ("0.0", "48000.0", "1e-7"),
// or "null" when not finite.
std::string json_f32_text(float v);

}  // namespace ondara
