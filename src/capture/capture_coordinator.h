#pragma once
// The coordinator of a capture session: every 500 ms it looks at the
// playback streams on the default output and starts a capture thread for
// each application that plays and is not captured yet, leaving out the
// program itself, descendants of captured applications, excluded ones,
// games and applications that record our own output. A watch on new streams
// moves a captured tree's new streams at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_shared.h"
#include "capture/process_capture.h"

namespace ondara {

void run_capture_coordinator(std::shared_ptr<CaptureShared> shared, uint32_t rate);

// Pids to capture in this pass, in stream order.
std::vector<uint32_t> capture_candidates(CaptureShared& shared, CapturedPids& captured);

// Game install folders and executable endings.
bool looks_like_game(const std::optional<std::string>& image_path);

// Forgets the games and feedback loops reported (at every session start).
void clear_coordinator_caches();

}  // namespace ondara
