/*
 * Judges an address by its scheme and a brief look at what follows; nothing is parsed further, so
 * true does not mean the address is well formed.
 */
#include "desktop/url_policy.h"

#include <cctype>
#include <string>

namespace ondara {

bool url_is_openable(std::string_view url) {
  // Unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // A host is required: "http:foo" or "https:///x" open nothing sensible.
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
  }
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

}  // namespace ondara
