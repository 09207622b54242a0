#pragma once
// Whole-file reads and crash-safe writes (a temporary file in the same folder
// renamed over the old one).
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara {

Result<std::string> read_whole_file(const std::filesystem::path& path, size_t max_bytes);
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode = 0644);

}  // namespace ondara
