/*
 * Reads JSON straight from a text into typed targets or a generic JsonValue, without building a
 * tree for typed reads. The public readers share one JsonReader, which holds the text, the index
 * of the next byte, the depth left and the first fault. Low-level scanners move the index and
 * return false once a fault is set, and callers must then stop and pass the false on. Syntax
 * faults get their position at once, while faults about the data get it from the enclosing read. A
 * top-level read is complete only after json_read_end has seen nothing but whitespace.
 */
#include "util/json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/format.h"
#include "util/utf8.h"

namespace ondara {
namespace {

// ---- faults ----------------------------------------------------------------

void position_of(const JsonReader& r, size_t i, size_t& line, size_t& column) {
  line = 1;
  size_t start_of_line = 0;
  for (size_t k = 0; k < i; ++k) {
    if (r.text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  column = i - start_of_line;
}

// Returns false so that a caller can set the fault and leave in one statement. `i` may equal the
// length of the text but not exceed it, because position_of reads every byte before it.
bool fail_at(JsonReader& r, std::string message, size_t i) {
  r.failed = true;
  r.positioned = true;
  r.message = std::move(message);
  position_of(r, i, r.line, r.column);
  return false;
}

// A fault caused by a byte already consumed.
bool error(JsonReader& r, std::string message) { return fail_at(r, std::move(message), r.index); }

// A fault caused by the byte not yet consumed.
bool peek_error(JsonReader& r, std::string message) {
  // At the end of the text there is no next byte to count, so the position stays on the last one:
  // 5 bytes read of 5 give 5, not 6.
  return fail_at(r, std::move(message), std::min(r.text.size(), r.index + 1));
}

// A fault about the data rather than the syntax; it receives its position
// from the reading that encloses it (see fix_position).
bool data_error(JsonReader& r, std::string message) {
  r.failed = true;
  r.positioned = false;
  r.message = std::move(message);
  return false;
}

// The index at the moment of the call decides the position, so callers first consume what the
// fault should be placed after. A fault that already has a position keeps it, which lets nested
// reads all call this without moving the innermost one's place. The answer is false even when
// nothing was changed.
bool fix_position(JsonReader& r) {
  if (r.failed && !r.positioned) {
    r.positioned = true;
    position_of(r, r.index, r.line, r.column);
  }
  return false;
}

// ---- descriptions of what was found ----------------------------------------

std::string debug_quoted(std::string_view s) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 16) out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 15]);
          out += "}";
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string float_unexpected(double v) {
  std::string text = format_plain(v);
  // format_plain drops the fraction of whole numbers, which would make 3.0 look like an integer in
  // a message that complains about a floating point value.
  if (text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

// For a value of the wrong kind, such as a string where a number is wanted; invalid_value is for
// the right kind outside the allowed range. Both leave the position open, so the caller has to
// reach fix_position.
bool invalid_type(JsonReader& r, const std::string& unexpected, std::string_view expected) {
  return data_error(r, "invalid type: " + unexpected + ", expected " + std::string(expected));
}

bool invalid_value(JsonReader& r, const std::string& unexpected, std::string_view expected) {
  return data_error(r, "invalid value: " + unexpected + ", expected " + std::string(expected));
}

// ---- bytes -----------------------------------------------------------------

bool at_end(const JsonReader& r) { return r.index >= r.text.size(); }
// The '\0' at the end lets callers compare the next byte without a bounds check. A real zero byte
// in the text looks the same, so at_end is asked where the end needs its own message.
char peek_byte(const JsonReader& r) { return at_end(r) ? '\0' : r.text[r.index]; }

// Skips whitespace; returns false at the end of the text.
bool skip_whitespace(JsonReader& r) {
  while (!at_end(r)) {
    const char c = r.text[r.index];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++r.index;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller has consumed the first letter and `rest` holds the others. Each byte is consumed
// before it is compared, so the fault points at the wrong letter itself. What follows the word is
// not looked at: in "nullx" this succeeds and the x is left for the next read.
bool parse_ident(JsonReader& r, std::string_view rest) {
  for (char expected : rest) {
    if (at_end(r)) return error(r, "EOF while parsing a value");
    const char next = r.text[r.index++];
    if (next != expected) return error(r, "expected ident");
  }
  return true;
}

// ---- strings ---------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode_hex_escape(JsonReader& r, uint32_t& out) {
  if (r.text.size() - r.index < 4) {
    r.index = r.text.size();
    return error(r, "EOF while parsing a string");
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(r.text[r.index + static_cast<size_t>(k)]);
    if (h < 0) {
      r.index += 4;
      return error(r, "invalid escape");
    }
    out = out * 16 + static_cast<uint32_t>(h);
  }
  r.index += 4;
  return true;
}

// The number of bytes follows from the size of the code point, with six bits in each continuation
// byte: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Surrogate halves are not refused here;
// parse_string_body has combined or rejected them before it calls.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads a string whose opening quote has been consumed. `out` may be null
// when the content is not wanted.
bool parse_string_body(JsonReader& r, std::string* out) {
  std::string scratch;
  std::string& text = out ? *out : scratch;
  // The target is emptied first, so loops can reuse one key string. After a fault it holds
  // whatever was decoded up to that point.
  text.clear();
  for (;;) {
    if (at_end(r)) return error(r, "EOF while parsing a string");
    const char c = r.text[r.index];
    if (c == '"') {
      ++r.index;
      // The check runs on the decoded text once the closing quote is consumed, so the fault is
      // placed on that quote and not on the bad byte. A skipped string is not checked at all.
      if (out && !valid_utf8(text)) return error(r, "invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++r.index;
      if (at_end(r)) return error(r, "EOF while parsing a string");
      const char esc = r.text[r.index++];
      switch (esc) {
        case '"':
          text.push_back('"');
          break;
        case '\\':
          text.push_back('\\');
          break;
        case '/':
          text.push_back('/');
          break;
        case 'b':
          text.push_back('\b');
          break;
        case 'f':
          text.push_back('\f');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 'r':
          text.push_back('\r');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!decode_hex_escape(r, cp)) return false;
          if (!out) break;  // skipped strings are not checked for surrogates
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error(r, "lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
              if (at_end(r)) return error(r, "EOF while parsing a string");
              if (r.text[r.index++] != want) return error(r, "unexpected end of hex escape");
            }
            uint32_t low = 0;
            if (!decode_hex_escape(r, low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return error(r, "lone leading surrogate in hex escape");
            }
            // Each half carries ten bits above 0x10000. For D83D DE00 that is 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(text, cp);
          break;
        }
        default:
          return error(r, "invalid escape");
      }
      continue;
    }
    // Line breaks and tabs inside a string must be written as escapes. The byte is consumed before
    // the fault so that the position is the byte's own.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++r.index;
      return error(r, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    text.push_back(c);
    ++r.index;
  }
}

// ---- numbers ---------------------------------------------------------------

struct Number {
  // Tells which one of the fields below holds the value; the others keep their zero. Numbers
  // without a minus sign become unsigned_integer and those with one signed_integer, while a
  // fraction, an exponent or a size that fits neither makes them floating.
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

std::string number_unexpected(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_integer:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating:
      return float_unexpected(n.f);
  }
  return {};
}

// Whether the decimal in `digits_text` (no sign) has a magnitude of at least 1.
bool magnitude_at_least_one(std::string_view t) {
  // `point` counts the digits before the decimal point and `first_nonzero` is the index of the
  // first significant digit, the point not counted. For "0.05e3" they are 1 and 2, so the last
  // line computes 1 - 2 - 1 + 3 = 1: the leading digit stands at 10^1, and the value is 50.
  int point = 0;
  bool seen_point = false;
  bool found = false;
  int first_nonzero = 0;
  int position = 0;
  size_t k = 0;
  for (; k < t.size() && (is_digit(t[k]) || t[k] == '.'); ++k) {
    if (t[k] == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++point;
    if (!found && t[k] != '0') {
      found = true;
      first_nonzero = position;
    }
    ++position;
  }
  // Zero has no significant digit, so no exponent can bring it up to 1.
  if (!found) return false;
  long exponent = 0;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    exponent = std::strtol(std::string(t.substr(k + 1)).c_str(), nullptr, 10);
  }
  // The first significant digit stands at 10^(point - first_nonzero - 1 + exponent).
  return static_cast<long>(point) - first_nonzero - 1 + exponent >= 0;
}

// Converts the scanned decimal text to the nearest float or double.
template <typename F>
bool convert_decimal(JsonReader& r, std::string_view t, bool positive, double& out) {
  F value = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars reports too large and too small values with the same code and leaves `value` alone,
  // so the text has to tell them apart. "1e400" is a fault, while "1e-400" is taken as 0.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(t)) return error(r, "number out of range");
    value = 0;
  }
  // The scanned text has no sign, so it is applied here. A negative number too small to represent
  // therefore becomes -0.0.
  out = positive ? static_cast<double>(value) : -static_cast<double>(value);
  return true;
}

// Scans a number whose sign, if any, has been consumed.
bool parse_number(JsonReader& r, bool positive, bool single_precision, Number& out) {
  // Marks the first byte after the sign; the decimal conversion later rereads the text from here.
  // The digits are also summed up on the way, but that sum is used only for integers that fit 64
  // bits.
  const size_t start = r.index;
  if (at_end(r)) return error(r, "EOF while parsing a value");
  const char first = r.text[r.index++];
  bool is_float = false;
  bool overflow = false;
  uint64_t significand = 0;
  if (first == '0') {
    // A leading zero must be the whole integer part: "0" and "0.5" pass, "01" does not.
    if (is_digit(peek_byte(r))) return peek_error(r, "invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek_byte(r))) {
      const auto digit = static_cast<uint64_t>(peek_byte(r) - '0');
      // Tests the next step before taking it, because unsigned arithmetic would wrap silently.
      // With 1844674407370955161 so far, a 5 still fits and gives the largest 64-bit value, while
      // a 6 lowers the limit to 1844674407370955160 and sets the flag. Scanning goes on after
      // that, since the number is then read as floating from its text.
      if (!overflow && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      ++r.index;
    }
  } else {
    return error(r, "invalid number");
  }
  if (peek_byte(r) == '.') {
    is_float = true;
    ++r.index;
    bool any = false;
    while (is_digit(peek_byte(r))) {
      ++r.index;
      any = true;
    }
    if (!any) {
      // At least one digit must follow the point. "1." at the end of the text is reported as
      // unfinished, "1.x" as invalid.
      return at_end(r) ? peek_error(r, "EOF while parsing a value")
                       : peek_error(r, "invalid number");
    }
  }
  if (peek_byte(r) == 'e' || peek_byte(r) == 'E') {
    is_float = true;
    ++r.index;
    bool positive_exponent = true;
    if (peek_byte(r) == '+' || peek_byte(r) == '-') {
      positive_exponent = peek_byte(r) == '+';
      ++r.index;
    }
    if (at_end(r)) return error(r, "EOF while parsing a value");
    if (!is_digit(r.text[r.index++])) return error(r, "invalid number");
    int64_t exponent = r.text[r.index - 1] - '0';
    while (is_digit(peek_byte(r))) {
      // The exponent is summed only to notice an extreme one; its effect on the value comes from
      // the text. The check after every digit keeps the sum far below the 64-bit limit.
      exponent = exponent * 10 + (peek_byte(r) - '0');
      ++r.index;
      if (exponent > std::numeric_limits<int32_t>::max()) {
        // With such an exponent only the digits before the 'e' matter. If they are all zero the
        // value is 0 whatever the exponent says, so 0e9999999999 passes and 1e9999999999 is out of
        // range. A huge negative exponent gives 0 for any digits, with the sign kept.
        bool zero = true;
        for (size_t k = start; k < r.index && r.text[k] != 'e' && r.text[k] != 'E'; ++k) {
          if (r.text[k] >= '1' && r.text[k] <= '9') zero = false;
        }
        if (!zero && positive_exponent) return error(r, "number out of range");
        while (is_digit(peek_byte(r))) ++r.index;
        out.kind = Number::Kind::floating;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
    }
  }
  const std::string_view t = r.text.substr(start, r.index - start);
  if (!is_float && !overflow) {
    if (positive) {
      out.kind = Number::Kind::unsigned_integer;
      out.u = significand;
      return true;
    }
    // The negative range reaches one further than the positive one. 2^63 has no positive int64_t
    // to negate, so it maps to the minimum directly; anything larger falls through and becomes
    // floating.
    if (significand <= (uint64_t{1} << 63)) {
      out.kind = Number::Kind::signed_integer;
      out.i = significand == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                 : -static_cast<int64_t>(significand);
      return true;
    }
  }
  out.kind = Number::Kind::floating;
  // A float target is converted straight from the text because going through double could round
  // twice. `out.f` then holds that float's value exactly.
  return single_precision ? convert_decimal<float>(r, t, positive, out.f)
                          : convert_decimal<double>(r, t, positive, out.f);
}

// Whether `v` becomes infinite when rounded to a 32-bit float.
bool overflows_f32(double v) {
  // Half an ulp above the largest float rounds (to even) to infinity.
  return std::fabs(v) >= 0x1.ffffffp127;
}

// ---- wrong types -----------------------------------------------------------

// Consumes the value that is not of the expected type and describes it.
bool peek_invalid_type(JsonReader& r, std::string_view expected) {
  // Scalars are consumed before they are described, so the position falls on their last byte. A
  // scalar that is itself malformed reports its own syntax fault instead of the wrong type.
  const char c = peek_byte(r);
  switch (c) {
    case 'n':
      ++r.index;
      if (!parse_ident(r, "ull")) return false;
      invalid_type(r, "null", expected);
      break;
    case 't':
      ++r.index;
      if (!parse_ident(r, "rue")) return false;
      invalid_type(r, "boolean `true`", expected);
      break;
    case 'f':
      ++r.index;
      if (!parse_ident(r, "alse")) return false;
      invalid_type(r, "boolean `false`", expected);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      const bool positive = c != '-';
      if (!positive) ++r.index;
      Number n;
      if (!parse_number(r, positive, false, n)) return false;
      invalid_type(r, number_unexpected(n), expected);
      break;
    }
    case '"': {
      ++r.index;
      std::string s;
      if (!parse_string_body(r, &s)) return false;
      invalid_type(r, "string " + debug_quoted(s), expected);
      break;
    }
    case '[':
      // Containers are named from their opening bracket alone and left unconsumed, so the position
      // is that of the byte before the bracket.
      invalid_type(r, "sequence", expected);
      break;
    case '{':
      invalid_type(r, "map", expected);
      break;
    default:
      return peek_error(r, "expected value");
  }
  return fix_position(r);
}

// Skips whitespace before a value; false (with the fault set) at the end.
bool begin_value(JsonReader& r) {
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a value");
  return true;
}

// Must be paired with leave once the container has been read. The bracket is consumed only when
// the depth allows it: with 3 left, two nested containers open and a third is refused.
bool enter(JsonReader& r) {
  if (--r.remaining_depth == 0) return peek_error(r, "recursion limit exceeded");
  ++r.index;
  return true;
}

void leave(JsonReader& r) { ++r.remaining_depth; }

// Reads a number for a typed target; `accept` turns it into the target or
// sets the fault.
bool read_number(JsonReader& r, std::string_view expected, bool single_precision,
                 const std::function<bool(const Number&)>& accept) {
  if (!begin_value(r)) return false;
  const char c = peek_byte(r);
  if (c == '-' || is_digit(c)) {
    const bool positive = c != '-';
    if (!positive) ++r.index;
    Number n;
    if (!parse_number(r, positive, single_precision, n)) return false;
    // `accept` runs after the number is consumed, so a value it refuses is placed on the number's
    // last digit. Syntax faults from parse_number have returned above with their own position.
    if (accept(n)) return true;
    return fix_position(r);
  }
  return peek_invalid_type(r, expected);
}

template <typename Int>
bool read_unsigned(JsonReader& r, Int& out, std::string_view name) {
  return read_number(r, name, false, [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // A uint64_t target takes every value of `n.u`, so the range check is only built for
        // narrower types. For a uint8_t, 256 is refused as an invalid value.
        if constexpr (sizeof(Int) < sizeof(uint64_t)) {
          if (n.u > std::numeric_limits<Int>::max()) {
            return invalid_value(r, number_unexpected(n), name);
          }
        }
        out = static_cast<Int>(n.u);
        return true;
      case Number::Kind::signed_integer:
        // "-0" arrives as a signed zero and is accepted; any other negative integer is refused.
        if (n.i < 0) return invalid_value(r, number_unexpected(n), name);
        out = static_cast<Int>(n.i);
        return true;
      case Number::Kind::floating:
        // Whole numbers written with a fraction, such as 3.0, are refused too. So are integers
        // past 64 bits, which parse_number hands over as floating: 18446744073709551616 is
        // reported as `18446744073709552000.0`.
        return invalid_type(r, number_unexpected(n), name);
    }
    return false;
  });
}

// ---- sequences and maps ----------------------------------------------------

struct SeqAccess {
  // True until an element has been announced. It decides whether a comma is required or not yet
  // allowed, so one object must serve a whole array.
  bool first = true;
};

// Moves to the next element; `has_element` is false at the closing bracket
// (not consumed).
bool next_element(JsonReader& r, SeqAccess& seq, bool& has_element) {
  has_element = false;
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a list");
  char c = peek_byte(r);
  if (c == ']') return true;
  if (c == ',' && !seq.first) {
    ++r.index;
    if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a value");
    c = peek_byte(r);
  } else if (seq.first) {
    // No separator is due before the first element. A stray comma here is not consumed and is left
    // for the element's reader to meet.
    seq.first = false;
  } else {
    return peek_error(r, "expected `,` or `]`");
  }
  // Only reachable after a comma, because a bracket without one has already ended the array above.
  if (c == ']') return peek_error(r, "trailing comma");
  has_element = true;
  return true;
}

bool end_seq(JsonReader& r) {
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a list");
  const char c = peek_byte(r);
  if (c == ']') {
    ++r.index;
    return true;
  }
  // Elements can be left over when a record is read from an array longer than its fields. The
  // comma is consumed to look behind it, so that "1,]" is called a trailing comma and "1,2]"
  // trailing characters.
  if (c == ',') {
    ++r.index;
    if (skip_whitespace(r) && peek_byte(r) == ']') return peek_error(r, "trailing comma");
  }
  return peek_error(r, "trailing characters");
}

struct MapAccess {
  bool first = true;
};

// Reads the next key (into `key`); `has_key` is false at the closing brace
// (not consumed).
bool next_key(JsonReader& r, MapAccess& map, bool& has_key, std::string& key) {
  has_key = false;
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing an object");
  char c = peek_byte(r);
  if (c == '}') return true;
  if (c == ',' && !map.first) {
    ++r.index;
    if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a value");
    c = peek_byte(r);
  } else if (map.first) {
    map.first = false;
  } else {
    return peek_error(r, "expected `,` or `}`");
  }
  if (c == '"') {
    ++r.index;
    // The key is decoded before it is returned, so callers compare names with their escapes
    // resolved. The colon is still unread, and parse_object_colon has to come next.
    if (!parse_string_body(r, &key)) return false;
    has_key = true;
    return true;
  }
  if (c == '}') return peek_error(r, "trailing comma");
  return peek_error(r, "key must be a string");
}

bool parse_object_colon(JsonReader& r) {
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing an object");
  if (peek_byte(r) == ':') {
    ++r.index;
    return true;
  }
  return peek_error(r, "expected `:`");
}

bool end_map(JsonReader& r) {
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing an object");
  const char c = peek_byte(r);
  if (c == '}') {
    ++r.index;
    return true;
  }
  if (c == ',') return peek_error(r, "trailing comma");
  return peek_error(r, "trailing characters");
}

// Runs `body` inside an opened bracket, then closes it. A fault of the body
// wins over a fault of the closing, but the closing is still read, so a
// fault without position is placed after the closing bracket.
bool finish_container(JsonReader& r, bool body_ok, bool is_seq) {
  // Gives back the depth taken by enter, on success and on failure alike. The copy below is taken
  // after this, so restoring it keeps the returned level.
  leave(r);
  if (body_ok) return is_seq ? end_seq(r) : end_map(r);
  // The closing is read even after a fault: a fault without position is
  // placed where the reader stands afterwards, and the body's fault wins.
  const JsonReader fault = r;
  if (is_seq) {
    end_seq(r);
  } else {
    end_map(r);
  }
  const size_t index = r.index;
  // Drops any fault the closing has set but keeps how far it read. For {"a":1} with a required
  // field b missing, the closing brace is consumed, and the fault lands on column 7.
  r = fault;
  r.index = index;
  return fix_position(r);
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
std::string join_variants(std::initializer_list<std::string_view> names) {
  std::string out;
  if (names.size() == 0) return out;
  size_t k = 0;
  for (std::string_view n : names) {
    if (k > 0) out += names.size() == 2 ? " or " : ", ";
    out += "`" + std::string(n) + "`";
    ++k;
  }
  return names.size() > 2 ? "one of " + out : out;
}

// Names are compared exactly, including case. `index` is the position in `names`, so the order of
// that list is part of the contract with the caller; it is left untouched when nothing matches.
bool match_variant(JsonReader& r, const std::string& s,
                   std::initializer_list<std::string_view> names, size_t& index) {
  size_t k = 0;
  for (std::string_view n : names) {
    if (s == n) {
      index = k;
      return true;
    }
    ++k;
  }
  if (names.size() == 0) return data_error(r, "unknown variant `" + s + "`, there are no variants");
  return data_error(r, "unknown variant `" + s + "`, expected " + join_variants(names));
}

// A variant name: a string, else the wrong type described.
bool read_variant_name(JsonReader& r, std::initializer_list<std::string_view> names,
                       size_t& index) {
  if (!begin_value(r)) return false;
  if (peek_byte(r) != '"') return peek_invalid_type(r, "variant identifier");
  ++r.index;
  std::string s;
  if (!parse_string_body(r, &s)) return false;
  if (!match_variant(r, s, names, index)) return fix_position(r);
  return true;
}

// Counts the elements left in an array (none consumed before).
bool count_remaining(JsonReader& r, SeqAccess& seq, size_t& count) {
  // Takes over the caller's `seq`, so the comma rules continue where the fields stopped. It adds
  // to `count` and stops before the closing bracket, which finish_container still has to read.
  for (;;) {
    bool has = false;
    if (!next_element(r, seq, has)) return false;
    if (!has) return true;
    ++count;
    if (!json_skip(r)) return false;
  }
}

}  // namespace

// ---- public ----------------------------------------------------------------

std::string JsonReader::error_text() const {
  // A reader over a value still tracks positions but does not print them, so its messages end
  // after the description.
  if (!positioned || from_value || line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReader json_text_reader(std::string_view text) {
  JsonReader r;
  r.text = text;
  return r;
}

JsonReader json_value_reader(const std::string& value_text) {
  JsonReader r;
  r.text = value_text;
  // The flag changes more than the error text: floats are read as double and then narrowed,
  // surplus array elements of a record are counted, and a variant object must have a single key.
  r.from_value = true;
  return r;
}

// For checks a caller makes on a value it has read. The position is where the reader stands, so
// call it before reading on.
bool json_fail(JsonReader& r, std::string message) {
  data_error(r, std::move(message));
  return fix_position(r);
}

// Readers stop right behind their value, so without this call "1 2" would pass as 1.
bool json_read_end(JsonReader& r) {
  if (skip_whitespace(r)) return peek_error(r, "trailing characters");
  return true;
}

bool json_read(JsonReader& r, float& out) {
  const bool value_mode = r.from_value;
  return read_number(r, "f32", !value_mode, [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // Integers above 2^24 are rounded to a neighbouring float: 16777217 becomes 16777216.
        out = static_cast<float>(n.u);
        return true;
      case Number::Kind::signed_integer:
        out = static_cast<float>(n.i);
        return true;
      case Number::Kind::floating:
        // A parsed value holds a double; the text reader already rounded
        // straight to float and refused what does not fit.
        if (overflows_f32(n.f)) return data_error(r, "number out of range");
        out = static_cast<float>(n.f);
        return true;
    }
    return false;
  });
}

bool json_read(JsonReader& r, double& out) {
  return read_number(r, "f64", false, [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        out = static_cast<double>(n.u);
        return true;
      case Number::Kind::signed_integer:
        out = static_cast<double>(n.i);
        return true;
      case Number::Kind::floating:
        out = n.f;
        return true;
    }
    return false;
  });
}

bool json_read(JsonReader& r, uint32_t& out) { return read_unsigned(r, out, "u32"); }
bool json_read(JsonReader& r, uint8_t& out) { return read_unsigned(r, out, "u8"); }
bool json_read(JsonReader& r, uint64_t& out) { return read_unsigned(r, out, "u64"); }

namespace {

template <typename Int>
bool read_signed(JsonReader& r, Int& out, const char* type_name) {
  return read_number(r, type_name, false, [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // Only the upper limit can be broken here and only the lower one in the signed case. For
        // an int8_t, 128 and -129 are refused while -128 passes.
        if (n.u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
          return invalid_value(r, number_unexpected(n), type_name);
        }
        out = static_cast<Int>(n.u);
        return true;
      case Number::Kind::signed_integer:
        if (n.i < std::numeric_limits<Int>::min()) {
          return invalid_value(r, number_unexpected(n), type_name);
        }
        out = static_cast<Int>(n.i);
        return true;
      case Number::Kind::floating:
        return invalid_type(r, number_unexpected(n), type_name);
    }
    return false;
  });
}

}  // namespace

bool json_read(JsonReader& r, int32_t& out) { return read_signed(r, out, "i32"); }
bool json_read(JsonReader& r, int8_t& out) { return read_signed(r, out, "i8"); }

bool json_read(JsonReader& r, bool& out) {
  if (!begin_value(r)) return false;
  const char c = peek_byte(r);
  if (c == 't' || c == 'f') {
    ++r.index;
    if (!parse_ident(r, c == 't' ? "rue" : "alse")) return false;
    out = c == 't';
    return true;
  }
  return peek_invalid_type(r, "a boolean");
}

bool json_read(JsonReader& r, std::string& out) {
  if (!begin_value(r)) return false;
  if (peek_byte(r) == '"') {
    ++r.index;
    return parse_string_body(r, &out);
  }
  return peek_invalid_type(r, "a string");
}

// True means no fault, not that a null was found. Any other value is left unconsumed for the
// caller's next read, and so is the end of the text, which that read then reports. A leading 'n'
// commits to null: "nope" is a fault.
bool json_read_null(JsonReader& r, bool& was_null) {
  was_null = false;
  if (skip_whitespace(r) && peek_byte(r) == 'n') {
    ++r.index;
    if (!parse_ident(r, "ull")) return false;
    was_null = true;
  }
  return true;
}

bool json_read_list(JsonReader& r, const std::function<bool(JsonReader&)>& element) {
  if (!begin_value(r)) return false;
  if (peek_byte(r) != '[') return peek_invalid_type(r, "a sequence");
  if (!enter(r)) return false;
  SeqAccess seq;
  bool ok = true;
  for (;;) {
    bool has = false;
    if (!next_element(r, seq, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    // `element` must consume exactly one value, because the next pass expects a comma or the
    // closing bracket right behind it.
    if (!element(r)) {
      ok = false;
      break;
    }
  }
  return finish_container(r, ok, true);
}

bool json_read_record(JsonReader& r, std::string_view record_name,
                      std::initializer_list<JsonField> fields) {
  // A record is accepted as an object, matched by name, or as an array, matched by the order of
  // `fields`. Reordering the fields therefore changes what an array means.
  const std::string name = "struct " + std::string(record_name);
  if (!begin_value(r)) return false;
  const char c = peek_byte(r);
  if (c == '[') {
    if (!enter(r)) return false;
    SeqAccess seq;
    bool ok = true;
    size_t k = 0;
    for (const JsonField& field : fields) {
      bool has = false;
      if (!next_element(r, seq, has)) {
        ok = false;
        break;
      }
      if (!has) {
        // A short array may leave out optional fields, whose targets keep their old values. The
        // loop can go on because next_element does not consume the closing bracket and keeps
        // answering that nothing is left. With a required and then an optional field, [1] passes
        // and [] fails with length 0.
        if (!field.required) {
          ++k;
          continue;
        }
        ok = data_error(r, "invalid length " + std::to_string(k) + ", expected " + name + " with " +
                               std::to_string(fields.size()) + " elements");
        break;
      }
      if (!field.read(r)) {
        ok = false;
        break;
      }
      ++k;
    }
    // In text mode surplus elements are refused by end_seq. Here they are counted for the message:
    // three elements for two fields give "invalid length 3".
    if (ok && r.from_value) {
      size_t extra = 0;
      if (!count_remaining(r, seq, extra)) return false;
      if (extra > 0) {
        ok = data_error(r, "invalid length " + std::to_string(k + extra) +
                               ", expected fewer elements in array");
      }
    }
    return finish_container(r, ok, true);
  }
  if (c == '{') {
    if (!enter(r)) return false;
    MapAccess map;
    std::vector<bool> seen(fields.size(), false);
    bool ok = true;
    std::string key;
    for (;;) {
      bool has = false;
      if (!next_key(r, map, has, key)) {
        ok = false;
        break;
      }
      if (!has) break;
      size_t k = 0;
      const JsonField* match = nullptr;
      for (const JsonField& field : fields) {
        if (field.name == key) {
          match = &field;
          break;
        }
        ++k;
      }
      // Checked before the colon, so the fault comes up without reading the second value. Unknown
      // names are not tracked and may repeat; their values are skipped below.
      if (match && seen[k]) {
        ok = data_error(r, "duplicate field `" + key + "`");
        break;
      }
      if (!parse_object_colon(r)) {
        ok = false;
        break;
      }
      if (match) {
        seen[k] = true;
        if (!match->read(r)) {
          ok = false;
          break;
        }
      } else if (!json_skip(r)) {
        ok = false;
        break;
      }
    }
    if (ok) {
      // Absence is known only once the object has ended. The first missing required field in the
      // order of `fields` is named; a missing optional one leaves its target as it was.
      size_t k = 0;
      for (const JsonField& field : fields) {
        if (!seen[k] && field.required) {
          ok = data_error(r, "missing field `" + std::string(field.name) + "`");
          break;
        }
        ++k;
      }
    }
    return finish_container(r, ok, false);
  }
  return peek_invalid_type(r, name);
}

bool json_read_variant(JsonReader& r, std::initializer_list<std::string_view> names,
                       size_t& index) {
  if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a value");
  const char c = peek_byte(r);
  // A variant is written either as "name" or as {"name": null}; both give the same index.
  if (c == '"') return read_variant_name(r, names, index);
  if (c == '{') {
    if (r.from_value) {
      // A parsed object has unique keys; exactly one is a variant.
      const size_t open = r.index;
      JsonReader probe = r;
      probe.from_value = false;
      JsonValue whole;
      if (!json_read(probe, whole)) return false;
      // The object is read on a copy, so `r` still stands at its opening brace when the check
      // passes. {} and objects with two different keys are refused here; in text mode a second key
      // is met later, at the check for the closing brace.
      if (whole.members.size() != 1) {
        r.index = probe.index;
        return invalid_value(r, "map", "map with a single key");
      }
      r.index = open;
    }
    if (!enter(r)) return false;
    if (!read_variant_name(r, names, index)) return false;
    if (!parse_object_colon(r)) return false;
    if (!begin_value(r)) return false;
    if (peek_byte(r) == 'n') {
      ++r.index;
      if (!parse_ident(r, "ull")) return false;
    } else {
      return peek_invalid_type(r, "unit");
    }
    leave(r);
    if (!skip_whitespace(r)) return error(r, "EOF while parsing an object");
    if (peek_byte(r) != '}') return error(r, "expected value");
    ++r.index;
    return true;
  }
  if (r.from_value) {
    JsonValue found;
    if (!json_read(r, found)) return false;
    std::string unexpected;
    switch (found.kind) {
      case JsonValue::Kind::null:
        unexpected = "null";
        break;
      case JsonValue::Kind::boolean:
        unexpected = found.boolean ? "boolean `true`" : "boolean `false`";
        break;
      case JsonValue::Kind::unsigned_integer:
        unexpected = "integer `" + std::to_string(found.unsigned_integer) + "`";
        break;
      case JsonValue::Kind::signed_integer:
        unexpected = "integer `" + std::to_string(found.signed_integer) + "`";
        break;
      case JsonValue::Kind::array:
        unexpected = "sequence";
        break;
      // Floating numbers end here. Strings and objects cannot, since both have been handled above.
      default:
        unexpected = float_unexpected(found.number);
        break;
    }
    return invalid_type(r, unexpected, "string or map");
  }
  return peek_error(r, "expected value");
}

bool json_read(JsonReader& r, JsonValue& out) {
  if (!begin_value(r)) return false;
  // The budget belongs to the reader and is shared by all nested values, so it limits the size of
  // the whole tree: [1,2] takes three. `over_budget` lets a caller tell this fault from a syntax
  // error.
  if (r.values_left == 0) {
    r.over_budget = true;
    return peek_error(r, "too many values");
  }
  --r.values_left;
  const char c = peek_byte(r);
  switch (c) {
    case 'n':
      ++r.index;
      out = JsonValue::make_null();
      return parse_ident(r, "ull");
    case 't':
      ++r.index;
      out = JsonValue::make_bool(true);
      return parse_ident(r, "rue");
    case 'f':
      ++r.index;
      out = JsonValue::make_bool(false);
      return parse_ident(r, "alse");
    case '"':
      ++r.index;
      out = JsonValue::make_string({});
      return parse_string_body(r, &out.string);
    case '[': {
      if (!enter(r)) return false;
      out = JsonValue::make_array();
      SeqAccess seq;
      bool ok = true;
      for (;;) {
        bool has = false;
        if (!next_element(r, seq, has)) {
          ok = false;
          break;
        }
        if (!has) break;
        JsonValue item;
        // Recursion is bounded by enter, which refuses a container once the depth is used up. A
        // fault inside the item keeps its own position while the open containers unwind.
        if (!json_read(r, item)) {
          ok = false;
          break;
        }
        out.items.push_back(std::move(item));
      }
      return finish_container(r, ok, true);
    }
    case '{': {
      if (!enter(r)) return false;
      out = JsonValue::make_object();
      MapAccess map;
      bool ok = true;
      std::string key;
      for (;;) {
        bool has = false;
        if (!next_key(r, map, has, key) || (has && !parse_object_colon(r))) {
          ok = false;
          break;
        }
        if (!has) break;
        JsonValue member;
        if (!json_read(r, member)) {
          ok = false;
          break;
        }
        // A repeated key replaces the earlier value, so {"a":1,"a":2} gives 2, whereas a record
        // refuses repeated field names.
        out.members.insert_or_assign(key, std::move(member));
      }
      return finish_container(r, ok, false);
    }
    default:
      if (c == '-' || is_digit(c)) {
        const bool positive = c != '-';
        if (!positive) ++r.index;
        Number n;
        if (!parse_number(r, positive, false, n)) return false;
        switch (n.kind) {
          case Number::Kind::unsigned_integer:
            out = JsonValue::make_u64(n.u);
            break;
          case Number::Kind::signed_integer:
            out = JsonValue::make_i64(n.i);
            break;
          case Number::Kind::floating:
            out = JsonValue::make_f64(n.f);
            break;
        }
        return true;
      }
      return peek_error(r, "expected value");
  }
}

bool json_skip(JsonReader& r) {
  // Skipping does not count nesting depth, so it walks iteratively.
  std::vector<char> open;
  // Each pass starts at a value and either consumes a scalar or pushes an opening bracket on
  // `open`. For [1,[2]] the passes take "[", "1", "[" and "2"; the inner loop consumes the comma
  // after 1 and then pops both brackets, and the empty stack ends the skip just behind the last
  // one.
  for (;;) {
    if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing a value");
    const char c = peek_byte(r);
    bool opened = false;
    switch (c) {
      case 'n':
        ++r.index;
        if (!parse_ident(r, "ull")) return false;
        break;
      case 't':
        ++r.index;
        if (!parse_ident(r, "rue")) return false;
        break;
      case 'f':
        ++r.index;
        if (!parse_ident(r, "alse")) return false;
        break;
      case '"':
        ++r.index;
        if (!parse_string_body(r, nullptr)) return false;
        break;
      case '[':
      case '{':
        ++r.index;
        open.push_back(c);
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          const bool positive = c != '-';
          if (!positive) ++r.index;
          Number n;
          // Only the syntax matters here; magnitudes are not checked.
          const JsonReader saved = r;
          if (!parse_number(r, positive, false, n)) {
            // The fault is recognised by its wording, so this text must stay equal to the one used
            // by the number scanner. Any other fault is a real syntax error.
            if (r.message != "number out of range") return false;
            const size_t end = r.index;
            // Puts back the state without the fault but keeps the progress. The scan may have
            // stopped inside a long exponent, so the digits left over are consumed next.
            r = saved;
            r.index = end;
            while (is_digit(peek_byte(r))) ++r.index;
          }
          break;
        }
        return peek_error(r, "expected value");
    }
    // A container just opened may close at once but may not start with a comma. After a value or a
    // closed container, only a comma or the matching bracket may follow.
    bool accept_comma = !opened;
    // Close every container that ends here, then expect the next element.
    for (;;) {
      if (open.empty()) return true;
      const char frame = open.back();
      if (!skip_whitespace(r)) {
        return peek_error(
            r, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      const char p = peek_byte(r);
      if (p == ',' && accept_comma) {
        ++r.index;
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        ++r.index;
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return peek_error(r, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // The key and its colon are consumed here, so the outer loop starts at a value in arrays and
    // objects alike. A brace straight after a comma fails at the quote check.
    if (open.back() == '{') {
      if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing an object");
      if (peek_byte(r) != '"') return peek_error(r, "key must be a string");
      ++r.index;
      if (!parse_string_body(r, nullptr)) return false;
      if (!skip_whitespace(r)) return peek_error(r, "EOF while parsing an object");
      if (peek_byte(r) != ':') return peek_error(r, "expected `:`");
      ++r.index;
    }
  }
}

Result<JsonValue> json_parse_value(std::string_view text) { return json_parse<JsonValue>(text); }

// Splits an object into its keys and the untouched source text of their values, in source order
// and with repeated keys kept. Any other valid value gives an empty list, not an error.
Result<std::vector<JsonMemberText>> json_object_members(std::string_view text) {
  JsonReader r = json_text_reader(text);
  std::vector<JsonMemberText> members;
  if (skip_whitespace(r) && peek_byte(r) == '{') {
    if (!enter(r)) return make_error(r.error_text());
    MapAccess map;
    bool ok = true;
    for (;;) {
      JsonMemberText member;
      bool has = false;
      if (!next_key(r, map, has, member.key) || (has && !parse_object_colon(r))) {
        ok = false;
        break;
      }
      if (!has) break;
      skip_whitespace(r);
      // Whitespace before the value is already skipped, and json_skip stops at its last byte, so {
      // "a" : [1, 2] } yields exactly "[1, 2]".
      const size_t start = r.index;
      if (!json_skip(r)) {
        ok = false;
        break;
      }
      member.value = text.substr(start, r.index - start);
      members.push_back(std::move(member));
    }
    if (!finish_container(r, ok, false)) return make_error(r.error_text());
  } else if (!json_skip(r)) {
    return make_error(r.error_text());
  }
  if (!json_read_end(r)) return make_error(r.error_text());
  return members;
}

}  // namespace ondara
