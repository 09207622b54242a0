#pragma once
// The listening log: one line per listening event the interface sends, kept
// in "listening-log.jsonl" in the application data folder and rotated to
// "listening-log.jsonl.1" before an append once the current file has grown
// past 8,388,608 bytes. The backend never parses the events.
//
// Appending, reading and clearing are serialised by one process-wide lock,
// and appends and reads also take a file lock (flock) on the current file, so
// concurrent appends, from this process or another, leave whole lines and
// rotate at most once per crossing.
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

// The rotated file's text followed by the current file's, every line byte
// for byte as stored (events that are not JSON and empty events included).
// The one mend is for a damaged file: a line that is not valid UTF-8 is left
// out and the rest kept. A rotated file ending inside a line gets a line feed
// so that it does not swallow the current file's first event. A missing or
// unreadable file counts as empty.
std::string read_listening_log_text(const std::filesystem::path& current);

// Deletes the current file, then the rotated one. Missing files are fine; an
// existing file that cannot be deleted fails with the system's message (both
// deletions are tried).
Result<void> clear_listening_log_files(const std::filesystem::path& current);

}  // namespace ondara
