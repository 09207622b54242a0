#include "audio/eq/eq_text.h"

#include <cstdio>

namespace ondara::eq_text {

// printf converts the exact binary value and rounds ties to even, which is the
// rounding the log lines promise.
std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string signed_fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, value);
  return buf;
}

}  // namespace ondara::eq_text
