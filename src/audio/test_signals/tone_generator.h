#pragma once
// The per-frame tone generator the output block driver calls in Tone mode.
#include "audio/engine/engine_state.h"

namespace ondara {

// The next tone value o in [−1, 1] (full scale is half the output range),
// advancing every phase and counter by one frame. A timed tone whose count
// has run out sets the mode to Idle after producing its last frame, so a tone
// of N frames yields N + 1, the last at fade-out 0. Engine mutex held.
float render_tone_frame(EngineState& state);

}  // namespace ondara
