/*
 * Answers tree questions by walking a pid → parent map upwards, one parent a step, with a step
 * limit that ends the walk even if the chain loops. The map for streams is joined from the
 * ancestor chains the capture layer gives.
 */
#include "capture/process_tree.h"

#include <algorithm>

namespace ondara {

bool in_process_tree(uint32_t pid, uint32_t root, const platform::ProcessSnapshot& snapshot) {
  if (pid == 0) return false;
  if (snapshot.empty()) return pid == root;
  uint32_t current = pid;
  // The first step tests pid itself, so with 32 steps a root is found at most 31 parents up.
  for (int step = 0; step < kMostTreeSteps; ++step) {
    if (current == root) return true;
    auto it = snapshot.find(current);
    if (it == snapshot.end() || it->second == 0 || it->second == current) return false;
    current = it->second;
  }
  return false;
}

bool descends_from_any(uint32_t pid, const std::vector<uint32_t>& roots,
                       const platform::ProcessSnapshot& snapshot) {
  if (snapshot.empty()) return false;
  uint32_t current = pid;
  for (int step = 0; step < kMostTreeSteps; ++step) {
    auto it = snapshot.find(current);
    if (it == snapshot.end()) return false;
    const uint32_t parent = it->second;
    if (parent == 0 || parent == current) return false;
    // Here the parent is tested first, so 32 steps reach 32 parents up.
    if (std::find(roots.begin(), roots.end(), parent) != roots.end()) return true;
    current = parent;
  }
  return false;
}

platform::ProcessSnapshot stream_ancestry(const platform::CaptureLayer& layer,
                                          const std::vector<platform::PlayingStream>& streams) {
  platform::ProcessSnapshot ancestry;
  for (const auto& s : streams) {
    if (s.corked || !s.pid || ancestry.count(*s.pid)) continue;
    ancestry.merge(layer.process_ancestors(*s.pid));
  }
  return ancestry;
}

}  // namespace ondara
