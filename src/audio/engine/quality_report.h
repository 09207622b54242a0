#pragma once
// The reports written every 3 s of processed output. Formatted on the audio
// thread into a fixed buffer and handed to the logger thread.
#include <cstdint>

#include "audio/engine/engine_state.h"

namespace ondara {

// The level-match window as it stood before this block closed it.
struct ReportWindow {
  double processed_energy = 0.0;
  uint64_t frames = 0;
};

// Writes the due report lines and applies the EQ input trim. Engine mutex
// held.
void write_quality_reports(EngineState& state, const ReportWindow& window);

}  // namespace ondara
