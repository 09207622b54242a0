#pragma once
// Files the page hands over (a link with a download name, such as "Export
// my data") are saved in the desktop's download folder; the pages hear
// "download-saved" {path} or "download-failed" {path, error}.
#include "shell/shell_state.h"

namespace ondara::shell {

// Connects the web context's downloads to the download folder.
void handle_downloads(Shell& shell);

}  // namespace ondara::shell
