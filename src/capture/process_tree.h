#pragma once
// Process-tree questions over a pid → parent snapshot.
#include <cstdint>
#include <vector>

#include "platform/capture/capture_layer.h"

namespace ondara {

inline constexpr int kMostTreeSteps = 32;

// True when `pid` is `root` or descends from it, looking at most 32
// processes up; a chain that loops or leaves the snapshot ends the search.
// With an empty snapshot only `root` itself belongs.
bool in_process_tree(uint32_t pid, uint32_t root, const platform::ProcessSnapshot& snapshot);

// True when some ancestor of `pid` (not `pid` itself) is in `roots`.
bool descends_from_any(uint32_t pid, const std::vector<uint32_t>& roots,
                       const platform::ProcessSnapshot& snapshot);

// The parent chains above the uncorked streams' processes, together: enough
// for tree questions about those streams, without reading all of /proc.
platform::ProcessSnapshot stream_ancestry(const platform::CaptureLayer& layer,
                                          const std::vector<platform::PlayingStream>& streams);

}  // namespace ondara
