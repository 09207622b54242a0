#pragma once
// The remote's bearer token and its file "remote_token" in the application
// data folder (folder 0700, file 0600, no line end). The token is a secret:
// nothing here logs it, and errors never carry it.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace ondara::remote {

inline constexpr const char* kRemoteTokenFileName = "remote_token";

// 32 bytes from getrandom(2) (else /dev/urandom) as 64 lower-case hex digits.
Result<std::string> generate_remote_token();

// `data_dir`/remote_token, creating the folder (0700) when missing.
Result<std::filesystem::path> remote_token_path(const std::filesystem::path& data_dir);

// Replaces the file's content with `token` (temporary file + rename, 0600).
Result<void> write_remote_token(const std::filesystem::path& path, const std::string& token);

// The token in the file when it holds at least 32 bytes after trimming white
// space (used as it is, the file left alone); otherwise a new token, written
// to the file first.
Result<std::string> load_or_create_remote_token(const std::filesystem::path& path);

}  // namespace ondara::remote
