#include "util/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ondara {
namespace {

// The shortest round-trip digits of a finite value and the power of ten of
// the position after the first digit: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

template <typename F>
ShortestDigits shortest_digits(F x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDigits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  out.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return out;
}

const char* non_finite_text(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "inf" : "-inf";
}

// Plain decimal digits with the point at `point` (may be outside the digits).
std::string place_point(const std::string& digits, int point) {
  const int length = static_cast<int>(digits.size());
  if (point <= 0) return "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= length) return digits + std::string(static_cast<size_t>(point - length), '0');
  return digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

// Layout of the shortest form: plain decimal while the point lies within
// `max_point` digits and the value is at least 1e-6, otherwise an exponent.
template <typename F>
std::string format_shortest(F x, int max_point) {
  if (!std::isfinite(x)) return non_finite_text(static_cast<double>(x));
  const ShortestDigits d = shortest_digits(x);
  const int length = static_cast<int>(d.digits.size());
  std::string out = d.negative ? "-" : "";
  if (d.point >= length && d.point <= max_point) {
    out += place_point(d.digits, d.point) + ".0";
  } else if (d.point > 0 && d.point <= max_point) {
    out += place_point(d.digits, d.point);
  } else if (d.point > -6 && d.point <= 0) {
    out += place_point(d.digits, d.point);
  } else {
    out += d.digits.substr(0, 1);
    if (length > 1) out += "." + d.digits.substr(1);
    out += "e" + std::to_string(d.point - 1);
  }
  return out;
}

template <typename F>
std::string format_plain_impl(F x) {
  if (!std::isfinite(x)) return non_finite_text(static_cast<double>(x));
  const ShortestDigits d = shortest_digits(x);
  std::string out = d.negative ? "-" : "";
  if (d.digits == "0") return out + "0";
  return out + place_point(d.digits, d.point);
}

std::string format_printf(double x, int decimals, bool always_signed) {
  if (!std::isfinite(x)) {
    std::string text = non_finite_text(x);
    if (always_signed && x > 0) text = "+" + text;
    return text;
  }
  if (decimals < 0) decimals = 0;
  // The "C" locale's decimal point is not guaranteed once a toolkit has set
  // the user's locale, so the point is normalised afterwards.
  const int needed = std::snprintf(nullptr, 0, always_signed ? "%+.*f" : "%.*f", decimals, x);
  std::string out(static_cast<size_t>(needed), '\0');
  std::snprintf(out.data(), out.size() + 1, always_signed ? "%+.*f" : "%.*f", decimals, x);
  for (char& c : out) {
    if (c == ',') c = '.';
  }
  return out;
}

}  // namespace

std::string format_f32(float x) { return format_shortest(x, 13); }
std::string format_f64(double x) { return format_shortest(x, 16); }
std::string format_plain(float x) { return format_plain_impl(x); }
std::string format_plain(double x) { return format_plain_impl(x); }
std::string format_fixed(double x, int decimals) { return format_printf(x, decimals, false); }
std::string format_signed(double x, int decimals) { return format_printf(x, decimals, true); }

}  // namespace ondara
