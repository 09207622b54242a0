#pragma once
// The folders the program keeps its files in, from the XDG variables.
#include <filesystem>

#include "util/result.h"

namespace ondara {

inline constexpr const char* kProductIdentifier = "com.velko.nelto";

// $XDG_DATA_HOME/com.velko.nelto (default ~/.local/share/com.velko.nelto).
std::filesystem::path app_data_dir();
// $XDG_STATE_HOME/com.velko.nelto (default ~/.local/state/com.velko.nelto).
std::filesystem::path app_local_data_dir();
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::filesystem::path autostart_dir();
// $XDG_RUNTIME_DIR/com.velko.nelto when the variable names an absolute folder,
// else a per-user folder under the temporary folder.
std::filesystem::path app_runtime_dir();

// Creates `dir` (and its parents) with mode 0700 for a new leaf; an existing
// folder must be owned by this user and not writable by others.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace ondara
