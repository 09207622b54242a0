#pragma once
// Prepares every rate-dependent block of the engine state for an output
// device's rate and channel count, before the device's first callback.
#include <cstdint>

#include "audio/engine/engine_state.h"

namespace ondara {

// Takes the engine mutex itself. Whatever allocates (new delay lines, tables)
// is built before the mutex is taken and swapped in under it.
void prepare_for_output(EngineShared& engine, float rate, uint64_t channels);

}  // namespace ondara
