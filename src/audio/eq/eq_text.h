#pragma once
// Number formatting of the EQ's log lines and failure texts: fixed decimals,
// half-way values to the even neighbour, a negative zero kept as "-0.0".
#include <string>

namespace ondara::eq_text {

// `value` with `decimals` digits after the point ("1000", "-6.0").
std::string fixed(double value, int decimals);
// The same with the sign always shown ("+3.0", "-1.5", "+0.0").
std::string signed_fixed(double value, int decimals);

}  // namespace ondara::eq_text
