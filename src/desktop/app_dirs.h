#pragma once
// The desktop folders beyond the data and state folders: the autostart
// folder and the runtime folder of the single-instance lock.
#include <filesystem>

#include "util/paths.h"
#include "util/result.h"

namespace ondara {

// (The data and state folders are in util/paths.h.)

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::filesystem::path autostart_dir();
// $XDG_RUNTIME_DIR/com.velko.nelto when the variable names an absolute folder,
// else a per-user folder under the temporary folder.
std::filesystem::path app_runtime_dir();

// Creates `dir` (and its parents) with mode 0700 for a new leaf; an existing
// folder must be owned by this user and not writable by others.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace ondara
