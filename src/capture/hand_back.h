#pragma once
// Handing captured applications back to their own outputs: every stream on a
// private sink goes back to the sink the journal says it came from (else the
// default output), then the private sink is removed. Counts count streams
// moved back.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_shared.h"

namespace ondara {

// Serialises journal writes, replays and sweeps across the process.
std::mutex& restore_mutex();

// The session this process runs (empty: none); sweeps never touch it.
void set_running_session(const std::string& session);

// One application's private sink, when its capture thread gives it up.
void restore_process_volume(CaptureShared& shared, uint32_t pid);

// Every private sink of a stopping session; removes the journal file.
unsigned hand_back_session(CaptureShared& shared);

// Leftovers of earlier runs: replays the journal file (unless it belongs to
// `running_session`), then sweeps private sinks of every other session. The
// file is removed unless it is the running session's.
unsigned restore_app_volumes(const platform::CaptureLayer& layer,
                             const std::optional<std::filesystem::path>& journal_file,
                             const std::string& running_session = {});

// Where this process keeps its capture journal: in the program's undo
// journal's folder when there is one, else the state folder's file (none
// when that cannot be had).
std::optional<std::filesystem::path> capture_journal_file(const UndoJournal* undo);

// Hands back the journal's own session only (a new run may already capture).
unsigned replay_journal(const platform::CaptureLayer& layer, const CaptureJournal& journal);

// The journal as a section of the program's undo journal: the guardian and
// the next start replay it (and say so on standard error).
UndoSection capture_undo_section(std::shared_ptr<const platform::CaptureLayer> layer);

// The start-up sweep: a thread of its own that hands back private sinks an
// earlier run left without a journal, and says so on standard error.
void restore_left_captured_at_start(std::shared_ptr<const platform::CaptureLayer> layer);

}  // namespace ondara
