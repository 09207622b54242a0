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

// The guardian's replay after the program died: hands back the journal's own
// session only (a new run may already capture), then removes the journal
// file when it still holds that session.
unsigned replay_journal(const platform::CaptureLayer& layer, const CaptureJournal& journal);

// The start-up hand-back: a thread of its own that replays what an earlier
// run left and says so on standard error.
void restore_left_captured_at_start(std::shared_ptr<const platform::CaptureLayer> layer);

}  // namespace ondara
