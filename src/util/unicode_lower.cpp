/*
 * Lower-cases UTF-8 through ICU and searches within the result; when ICU fails, the text comes
 * back with its case unchanged and callers see no error.
 */
#include "util/unicode_lower.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace ondara {

std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (Turkish i, Lithuanian dots).
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text: nine 'İ' grow from 18 bytes to 27, one more than the 26
  // reserved here.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // ICU reports the full length needed even on overflow, so the second attempt fits.
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::string(text);
}

bool contains_ignoring_case(std::string_view text, std::string_view query) {
  return unicode_lower(text).find(unicode_lower(query)) != std::string::npos;
}

}  // namespace ondara
