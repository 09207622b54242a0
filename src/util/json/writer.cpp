/*
 * Writes compact JSON text in two ways: json_append walks a JsonValue tree recursively, while
 * JsonOut appends piece by piece as its caller asks. Both end in the same string and number
 * helpers, so escapes and the null for non-finite numbers agree. JsonOut needs no stack, just
 * need_comma: a finished value sets it, a key or opening bracket clears it, and whatever is
 * written next puts the comma first. Its caller must pair the brackets and give each object member
 * a key before its value.
 */
#include "util/json/writer.h"

#include <cmath>

#include "util/format.h"
#include "util/json/value.h"

namespace ondara {
namespace {

void append_number(std::string& out, double v, bool single) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The float arrives widened to double, and narrowing restores it exactly. Its digits are then
  // chosen for 32 bits: 0.1f as a double is about 0.10000000149, more digits than a float needs.
  out += single ? format_f32(static_cast<float>(v)) : format_f64(v);
}

}  // namespace

void json_append_string(std::string& out, std::string_view s) {
  static const char* const hex = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    // Bytes of UTF-8 sequences are 0x80 and up. Where char is signed they would be negative, pass
    // the test for control characters below and index hex out of range.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string json_f32_text(float v) {
  std::string out;
  append_number(out, v, true);
  return out;
}

void json_append(std::string& out, const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += value.boolean ? "true" : "false";
      break;
    case Kind::unsigned_integer:
      // Printed from the integer itself, not by way of a double, so values above 2^53 keep all
      // their digits.
      out += std::to_string(value.unsigned_integer);
      break;
    case Kind::signed_integer:
      out += std::to_string(value.signed_integer);
      break;
    case Kind::float32:
      append_number(out, value.number, true);
      break;
    case Kind::float64:
      append_number(out, value.number, false);
      break;
    case Kind::string:
      json_append_string(out, value.string);
      break;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        json_append(out, item);
      }
      out.push_back(']');
      break;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      // The map yields members sorted by key, whatever order they were added in; JsonOut keeps the
      // order of its calls.
      for (const auto& [key, member] : value.members) {
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, key);
        out.push_back(':');
        json_append(out, member);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string json_text(const JsonValue& value) {
  std::string out;
  json_append(out, value);
  return out;
}

JsonValue JsonValue::make_bool(bool b) {
  JsonValue v;
  v.kind = Kind::boolean;
  v.boolean = b;
  return v;
}
JsonValue JsonValue::make_u64(uint64_t n) {
  JsonValue v;
  v.kind = Kind::unsigned_integer;
  v.unsigned_integer = n;
  return v;
}
JsonValue JsonValue::make_i64(int64_t n) {
  // Zero and positive numbers take the unsigned kind, so 5 is stored the same way whichever
  // integer factory made it.
  if (n >= 0) return make_u64(static_cast<uint64_t>(n));
  JsonValue v;
  v.kind = Kind::signed_integer;
  v.signed_integer = n;
  return v;
}
JsonValue JsonValue::make_f32(float n) {
  JsonValue v;
  v.kind = Kind::float32;
  v.number = n;
  return v;
}
JsonValue JsonValue::make_f64(double n) {
  JsonValue v;
  v.kind = Kind::float64;
  v.number = n;
  return v;
}
JsonValue JsonValue::make_string(std::string s) {
  JsonValue v;
  v.kind = Kind::string;
  v.string = std::move(s);
  return v;
}
JsonValue JsonValue::make_array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind = Kind::array;
  v.items = std::move(items);
  return v;
}
JsonValue JsonValue::make_object(std::map<std::string, JsonValue> members) {
  JsonValue v;
  v.kind = Kind::object;
  v.members = std::move(members);
  return v;
}

// Null means either no such key or not an object at all. The pointer leads into this value's own
// map, so it must not outlive the value.
const JsonValue* JsonValue::find(const std::string& key) const {
  if (kind != Kind::object) return nullptr;
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

void JsonOut::begin_object() {
  if (need_comma) text.push_back(',');
  text.push_back('{');
  need_comma = false;
}
void JsonOut::end_object() {
  text.push_back('}');
  // The closed object is itself a finished value of whatever encloses it. Setting the flag here
  // also covers an empty object, so the second one in [{},{}] gets its comma.
  need_comma = true;
}
void JsonOut::begin_array() {
  if (need_comma) text.push_back(',');
  text.push_back('[');
  need_comma = false;
}
void JsonOut::end_array() {
  text.push_back(']');
  need_comma = true;
}
void JsonOut::key(std::string_view name) {
  if (need_comma) text.push_back(',');
  json_append_string(text, name);
  text.push_back(':');
  // The member's value must follow the colon directly. Writing key a, 1, key b, 2 gives
  // "a":1,"b":2, where the second key call adds the comma.
  need_comma = false;
}
// Appended without escaping or parsing, so the text must be one complete JSON value. The simple
// scalars below come through here to share the comma handling.
void JsonOut::raw(std::string_view json) {
  if (need_comma) text.push_back(',');
  text += json;
  need_comma = true;
}
void JsonOut::null() { raw("null"); }
void JsonOut::boolean(bool b) { raw(b ? "true" : "false"); }
void JsonOut::u64(uint64_t v) { raw(std::to_string(v)); }
void JsonOut::i64(int64_t v) { raw(std::to_string(v)); }
void JsonOut::f32(float v) { raw(json_f32_text(v)); }
void JsonOut::f64(double v) {
  if (need_comma) text.push_back(',');
  append_number(text, v, false);
  need_comma = true;
}
void JsonOut::string(std::string_view s) {
  if (need_comma) text.push_back(',');
  json_append_string(text, s);
  need_comma = true;
}
void JsonOut::value(const JsonValue& v) {
  if (need_comma) text.push_back(',');
  json_append(text, v);
  need_comma = true;
}

}  // namespace ondara
