#pragma once
// Whole-file reads and crash-safe writes (a temporary file in the same folder
// renamed over the old one).
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara {

Result<std::string> read_whole_file(const std::filesystem::path& path, size_t max_bytes);
// The temporary file is PATH + ".tmp-XXXXXX". `durable`: synced to the disk
// before the rename, so the new content also survives a power loss; without
// it, a crash of the program still leaves it whole (the rename is atomic and
// the page cache holds the content), and the write does not wait for the disk.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode = 0644, bool durable = true);

// Removes the temporary files of atomic writes that a killed run left in
// `folder` (not below it): regular files named NAME.tmp-XXXXXX, and
// .window-state.json.XXXXXX from earlier versions. Call it only where no other run
// can be writing (after the single-instance check). Answers how many went.
size_t remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace ondara
