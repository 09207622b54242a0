#pragma once
// One processing block: up to 256 captured frames through the chain into the
// output rings, then the load, level-match, meter and report bookkeeping.
#include <cmath>

#include "audio/engine/engine_state.h"

namespace ondara {

// Runs one block of min(captured frames, 256). Engine mutex held; the caller
// checks that capture_l is not empty.
void run_processing_block(EngineState& state);

// The bass enhancer over the first n frames of the block scratch.
void run_bass_enhancer(EngineState& state, size_t n);

// Clamps to ±1; non-finite values become 0.
inline float clamp_output(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

}  // namespace ondara
