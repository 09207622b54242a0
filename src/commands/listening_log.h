#pragma once
// The listening log: one line per listening event the interface sends, kept
// in "listening-log.jsonl" in the application data folder and rotated to
// "listening-log.jsonl.1" before an append once the current file has grown
// past 8,388,608 bytes. The backend never parses the events.
//
// Appending, reading and clearing are serialised by one process-wide lock, so
// concurrent appends leave whole lines and rotate at most once per crossing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "util/result.h"

namespace ondara {

inline constexpr uint64_t kListeningLogRotateAbove = 8'388'608;
inline constexpr const char* kListeningLogName = "listening-log.jsonl";

// The current file's path in the application data folder, which is created
// with its parents; none when the folder cannot be found or created.
std::optional<std::filesystem::path> listening_log_path(const AppHandle& app);

// The rotated file beside `current` ("listening-log.jsonl.1").
std::filesystem::path rotated_listening_log_path(const std::filesystem::path& current);

// Appends `event` with each CR and LF replaced by a space, then a line feed,
// in one write; when the file ends inside a line (a run killed mid-append),
// a line feed goes first. Rotates first when the current file is larger than the
// threshold (a failed rename is ignored). A failed open or write fails with
// the system's message; a write that lands only part of the line is cut back
// off the file so the next line starts clean.
Result<void> append_listening_event(const std::filesystem::path& current, std::string_view event);

// The events of the rotated file followed by the current file's, one per
// line, each ending in a line feed. A line that is not valid UTF-8 or not
// valid JSON (a fragment, stray bytes) is left out, the rest kept; a missing
// or unreadable file counts as empty.
std::string read_listening_log_text(const std::filesystem::path& current);

// Deletes the current file, then the rotated one. Missing files are fine; an
// existing file that cannot be deleted fails with the system's message (both
// deletions are tried).
Result<void> clear_listening_log_files(const std::filesystem::path& current);

}  // namespace ondara
