#pragma once
// Where the program keeps its files: the application data and state folders
// under the XDG base directories, and private temporary directories.
#include <filesystem>

#include "util/result.h"

namespace ondara {

inline constexpr const char* kAppFolderName = "com.velko.nelto";

// $XDG_DATA_HOME/com.velko.nelto, else ~/.local/share/com.velko.nelto. Created
// (mode 0700, parents included) when missing.
Result<std::filesystem::path> app_data_dir();

// $XDG_STATE_HOME/com.velko.nelto, else ~/.local/state/com.velko.nelto.
// Created like app_data_dir.
Result<std::filesystem::path> app_state_dir();

// A new directory only this user can enter, with an unpredictable name under
// $TMPDIR (else /tmp). The caller removes it.
Result<std::filesystem::path> make_private_temp_dir();

}  // namespace ondara
