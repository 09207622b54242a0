#pragma once
// A JSON value held in memory: what a command payload, a stored state blob or
// a run-time built answer is before it becomes text or a typed record.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondara {

struct JsonValue {
  enum class Kind : uint8_t {
    null,
    boolean,
    unsigned_integer,  // a whole number written without sign, fraction or exponent
    signed_integer,    // a negative whole number written without fraction or exponent
    float32,           // written in the shortest form of a 32-bit float
    float64,           // any other number
    string,
    array,
    object,
  };

  Kind kind = Kind::null;
  bool boolean = false;
  uint64_t unsigned_integer = 0;
  int64_t signed_integer = 0;
  double number = 0;  // float32 and float64 (a float32 is held exactly)
  std::string string;
  std::vector<JsonValue> items;
  // Keys are unique and iterate in ascending byte order, which is the order
  // objects are written in.
  std::map<std::string, JsonValue> members;

  static JsonValue make_null() { return {}; }
  static JsonValue make_bool(bool b);
  static JsonValue make_u64(uint64_t v);
  static JsonValue make_i64(int64_t v);
  static JsonValue make_f32(float v);
  static JsonValue make_f64(double v);
  static JsonValue make_string(std::string s);
  static JsonValue make_array(std::vector<JsonValue> items = {});
  static JsonValue make_object(std::map<std::string, JsonValue> members = {});

  bool is_null() const { return kind == Kind::null; }
  // The member `key` of an object, or nullptr (also for non-objects).
  const JsonValue* find(const std::string& key) const;
};

// JSON text of `value`: objects with keys in ascending byte order, numbers in
// their shortest form, non-finite numbers as null, no whitespace.
std::string json_text(const JsonValue& value);
void json_append(std::string& out, const JsonValue& value);

}  // namespace ondara
