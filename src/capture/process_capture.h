#pragma once
// One captured application (a process tree): its private sink, the record
// stream on the sink's monitor, its streams moved onto the sink and kept
// there, and its source in the session's table. Runs on a thread of its own
// until the session stops, the feedback guard trips, or the application is
// released or excluded.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_shared.h"

namespace ondara {

// The pids that have a capture thread.
struct CapturedPids {
  std::mutex mutex;
  std::vector<uint32_t> pids;
};

void run_process_capture(std::shared_ptr<CaptureShared> shared,
                         std::shared_ptr<CapturedPids> captured, uint32_t pid, uint32_t rate);

// Appends interleaved stereo to the pid's source (nothing without one).
void append_to_source(CaptureShared& shared, uint32_t pid, const std::vector<float>& interleaved,
                      CaptureClock::time_point now);

using StreamMover = std::function<Result<void>(uint32_t stream, const std::string& sink)>;

// Moves (through `move`) the uncorked streams of `pid`'s tree that play
// elsewhere than on a private sink of the session onto `sink`, journaling
// each first; `ancestry` holds the streams' parent chains. Gives the number
// that could not be moved (the first error in `error`).
size_t move_tree_streams(CaptureShared& shared, const StreamMover& move, uint32_t pid,
                         const std::string& sink,
                         const std::vector<platform::PlayingStream>& streams,
                         const platform::ProcessSnapshot& ancestry, std::string* error);

}  // namespace ondara
