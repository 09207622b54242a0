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

// A private temporary directory that stays marked as this run's until the
// process ends, however it ends: a lock on a file inside it is held until
// then. The caller removes it on every exit it sees.
Result<std::filesystem::path> make_run_temp_dir();

// Removes what runs that died without their exit (killed, or ended with
// their display) left under $TMPDIR (else /tmp): directories named
// "ondara-" and six characters, not links, owned by this user, whose lock
// file is this user's and held by no process. Anything else is left alone.
// Answers how many were removed.
size_t remove_abandoned_run_dirs();

}  // namespace ondara
