#pragma once
// Number texts shared by log lines, rejection texts and JSON answers.
#include <string>

namespace ondara {

// Shortest text that reads back as the same value. Whole numbers keep ".0"
// ("1.0", "48000.0", "-0.0"); very large or small magnitudes use an exponent
// ("1e20", "1.5e-7"). Non-finite values print as "NaN", "inf", "-inf".
std::string format_f32(float x);
std::string format_f64(double x);

// Shortest digits written out in plain decimal, never with an exponent and
// without a ".0" for whole numbers ("1", "0.0000001", "-0").
std::string format_plain(float x);
std::string format_plain(double x);

// Fixed number of decimals, rounded half to even on the exact binary value;
// negative zero and negative values that round to zero keep their sign
// ("-0.0").
std::string format_fixed(double x, int decimals);

// As format_fixed with the sign always written ("+3.0", "-1.5", "+0.0").
std::string format_signed(double x, int decimals);

// A frequency rounded to whole hertz ("1000", "62" for 62.5).
inline std::string format_hz(double hz) { return format_fixed(hz, 0); }

// A level in dB with one decimal ("-3.0").
inline std::string format_db(double db) { return format_fixed(db, 1); }

}  // namespace ondara
