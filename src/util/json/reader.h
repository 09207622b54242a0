#pragma once
// Reading typed records from JSON, with the error texts of a strict reader:
// "missing field `x`", "duplicate field `x`", "invalid length 2, expected
// struct EqBand with 4 elements", "invalid type: string \"a\", expected f32",
// "unknown variant `x`, expected one of `a`, `b`", "trailing characters" and
// the syntax errors, each followed by " at line L column C" when read from
// text. The reader stops at the first fault; the position is where it stood
// when it noticed the fault.
//
// A record describes its fields once, in declared order:
//
//   bool json_read(JsonReader& r, EqBand& band) {
//     return json_read_record(r, "EqBand", {
//         {"freq", [&](JsonReader& r) { return json_read(r, band.freq); }},
//         {"gain_db", [&](JsonReader& r) { return json_read(r, band.gain_db); }},
//         {"q", [&](JsonReader& r) { return json_read(r, band.q); }},
//         {"filter_type", [&](JsonReader& r) { return read_eq_filter_type(r, band.filter_type); },
//          JsonField::kOptional},
//     });
//   }
//   Result<std::vector<EqBand>> bands = json_parse<std::vector<EqBand>>(text);
//
// A record is read from an object by its field names (other keys skipped
// whatever their value, a key given twice refused) or from an array of its
// values in field order. Optional fields may be absent from both forms and
// then keep what the caller put there.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.h"
#include "util/result.h"

namespace ondara {

struct JsonReader {
  std::string_view text;
  size_t index = 0;
  int remaining_depth = 128;
  // How many more values reading into a JsonValue may build; past it the
  // reading fails with "too many values" and `over_budget` is set.
  size_t values_left = SIZE_MAX;
  bool over_budget = false;
  // Reading an already parsed value: messages carry no position, and a few
  // shape faults are named as a value reader names them.
  bool from_value = false;

  // The first fault.
  bool failed = false;
  bool positioned = false;
  std::string message;
  size_t line = 0;
  size_t column = 0;

  // "message at line L column C", or the message alone.
  std::string error_text() const;
};

JsonReader json_text_reader(std::string_view text);

// Fails with "trailing characters" unless only whitespace is left.
bool json_read_end(JsonReader& r);

// Scalars. f32 takes any number (nearest 32-bit float; one beyond the 32-bit
// range is refused with "number out of range"); u32 and u8 take whole numbers
// written without fraction or exponent.
bool json_read(JsonReader& r, float& out);
bool json_read(JsonReader& r, double& out);
bool json_read(JsonReader& r, uint32_t& out);
bool json_read(JsonReader& r, uint8_t& out);
bool json_read(JsonReader& r, uint64_t& out);
bool json_read(JsonReader& r, int32_t& out);
bool json_read(JsonReader& r, int8_t& out);
bool json_read(JsonReader& r, bool& out);
bool json_read(JsonReader& r, std::string& out);
// Any value, numbers kept as written (unsigned, signed or float64).
bool json_read(JsonReader& r, JsonValue& out);
// Skips one value of any kind.
bool json_skip(JsonReader& r);

// null gives none; anything else is read as T.
bool json_read_null(JsonReader& r, bool& was_null);
template <typename T>
bool json_read(JsonReader& r, std::optional<T>& out) {
  bool was_null = false;
  if (!json_read_null(r, was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  T value{};
  if (!json_read(r, value)) return false;
  out = std::move(value);
  return true;
}

// An array, each element read by `element`.
bool json_read_list(JsonReader& r, const std::function<bool(JsonReader&)>& element);
template <typename T>
bool json_read(JsonReader& r, std::vector<T>& out) {
  out.clear();
  return json_read_list(r, [&out](JsonReader& er) {
    T value{};
    if (!json_read(er, value)) return false;
    out.push_back(std::move(value));
    return true;
  });
}

struct JsonField {
  static constexpr bool kOptional = false;
  std::string_view name;
  std::function<bool(JsonReader&)> read;
  bool required = true;
};

// `record_name` is the type name used in texts ("EqBand" gives "struct
// EqBand" and "struct EqBand with 4 elements").
bool json_read_record(JsonReader& r, std::string_view record_name,
                      std::initializer_list<JsonField> fields);

// A unit enumeration: a string equal to one of `names` (case-sensitive), or a
// one-key object {"name": null}. Gives the index into `names`.
bool json_read_variant(JsonReader& r, std::initializer_list<std::string_view> names, size_t& index);

// A record's own check after its fields were read ("invalid value: ...").
// The text is positioned where the reader stands.
bool json_fail(JsonReader& r, std::string message);

// Whole text: one value of type T with only whitespace around it.
template <typename T>
Result<T> json_parse(std::string_view text) {
  JsonReader r = json_text_reader(text);
  T value{};
  if (!json_read(r, value) || !json_read_end(r)) return make_error(r.error_text());
  return value;
}

// Whole text as a JsonValue. Objects with a key given twice keep its last value.
Result<JsonValue> json_parse_value(std::string_view text);

// The members of the object `text` as key and value text, in order (a key
// given twice is listed twice), the whole text checked as JSON without
// building any of it; a value that is not an object gives no members. Fails
// with the reader's text when `text` is not JSON.
struct JsonMemberText {
  std::string key;
  std::string_view value;
};
Result<std::vector<JsonMemberText>> json_object_members(std::string_view text);

// An already parsed value read as T; texts carry no position.
JsonReader json_value_reader(const std::string& value_text);
template <typename T>
Result<T> json_from_value(const JsonValue& value) {
  const std::string text = json_text(value);
  JsonReader r = json_value_reader(text);
  T out{};
  if (!json_read(r, out)) return make_error(r.error_text());
  return out;
}

}  // namespace ondara
