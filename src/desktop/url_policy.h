#pragma once
// Which addresses the page may hand to the desktop's opener.
#include <string_view>

namespace ondara {

// True for http, https, mailto and tel addresses (scheme compared without
// regard to case) that carry something after the scheme and no control
// characters. Everything else (file:, javascript:, custom schemes) is refused.
bool url_is_openable(std::string_view url);

}  // namespace ondara
