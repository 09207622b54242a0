#pragma once
// Where a file the page hands over is saved: the suggested name reduced to
// a plain file name, and " (1)", " (2)" … added before its extension while
// a file of that name exists, so nothing is ever overwritten.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ondara {

// The last path component of `suggested` without control characters; names
// that are empty, "." or ".." become "download".
std::string safe_download_name(std::string_view suggested);

// `folder`/name, or `folder`/"stem (n).ext" for the first n ≥ 1 that
// `exists` does not report. Gives up after 10000 tries with the last name.
std::filesystem::path unique_download_path(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace ondara
