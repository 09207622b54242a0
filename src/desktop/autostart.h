#pragma once
// Launch at login through an XDG autostart entry that runs the program with
// "--minimized".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ondara {

inline constexpr const char* kAutostartFileName = "ondara.desktop";
inline constexpr const char* kMinimizedSwitch = "--minimized";

// The Exec value for `args`: every argument quoted and escaped by the Desktop
// Entry rules, so that any path (spaces, quotes, '$', '\', '%') reads back
// as the same argument.
std::string desktop_exec_line(const std::vector<std::string>& args);

// Reads an Exec value back into arguments; an error for unbalanced quotes or
// a bad escape.
Result<std::vector<std::string>> parse_desktop_exec(std::string_view exec_value);

// The whole entry text running `executable` with "--minimized".
std::string autostart_entry_text(const std::string& executable);

std::filesystem::path autostart_entry_path(const std::filesystem::path& dir);

Result<void> enable_autostart(const std::filesystem::path& dir, const std::string& executable);
Result<void> disable_autostart(const std::filesystem::path& dir);
bool autostart_enabled(const std::filesystem::path& dir);

// Points an existing entry at `executable` when no argument of its Exec line
// contains that path; a missing or unreadable entry is left alone. True when
// the entry was rewritten.
bool repair_autostart(const std::filesystem::path& dir, const std::string& executable);

}  // namespace ondara
