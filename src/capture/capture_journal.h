#pragma once
// The undo journal of a capture session, "driverless-volumes.json" in the
// state folder: the private sinks it made and, for every stream it moved, the
// sink the stream came from. Written whole through the program's undo
// journal (atomically, 0600, and to the guardian) before each move, so a
// crash at any point leaves enough to hand every stream back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/capture_layer.h"
#include "util/result.h"

namespace ondara {

inline constexpr std::string_view kPrivateSinkPrefix = "ondara_capture_";
// The journal's file in the state folder (a section of the undo journal).
inline constexpr std::string_view kJournalFile = "driverless-volumes.json";
inline constexpr size_t kJournalLimit = 1 << 20;

struct JournalSink {
  std::string name;
  uint32_t module = 0;
};

struct JournalStream {
  uint32_t index = 0;
  uint32_t pid = 0;
  std::string binary;
  std::string original_sink;
  float volume = 1.0f;
  // The private sink it was moved to; empty in journals of earlier versions.
  std::string moved_to;
  // What the server remembers the application by, so that one whose stream
  // ended while captured can be remembered on its own output again.
  platform::StreamIdentity identity;
};

struct CaptureJournal {
  std::string session;
  std::vector<JournalSink> sinks;
  std::vector<JournalStream> streams;
};

std::string journal_text(const CaptureJournal& journal);
// Refuses text that is not a journal (damaged, over 1 MiB, not UTF-8).
Result<CaptureJournal> parse_journal(std::string_view text);

// The journal's file: the state folder's driverless-volumes.json.
Result<std::filesystem::path> journal_path();
// None when the file is absent or damaged.
std::optional<CaptureJournal> read_journal(const std::filesystem::path& path);
void delete_journal(const std::filesystem::path& path);

// "ondara_capture_<session>_<pid>".
std::string private_sink_name(std::string_view session, uint32_t pid);
bool is_private_sink(std::string_view sink);
// The session part of a private sink's name; empty when it is none.
std::string_view private_sink_session(std::string_view sink);
// 16 random hex digits.
std::string new_session_id();

}  // namespace ondara
