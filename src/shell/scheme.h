#pragma once
// Serves the embedded web interface under ondara://app/ from the compressed
// table; any path not in the table answers 404.
#include "desktop/embedded_files.h"
#include "shell/shell_state.h"

namespace ondara {
const EmbeddedTable& embedded_interface_files();  // generated at build time
}

namespace ondara::shell {

// No remote scripts; frames, plugins and form posts are off.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self' data: blob:; "
    "connect-src 'self' https: http://127.0.0.1:* http://localhost:*; worker-src 'self' blob:; "
    "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'";

void register_app_scheme(Shell& shell);

}  // namespace ondara::shell
