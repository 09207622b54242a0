#pragma once
// The engine operations behind the EQ commands. Each designs its filters
// outside the engine mutex from values read under it, then takes the mutex
// once more to swap the result in, so the audio thread never waits on a
// design and never sees a half-written layer. Every write replaces its layer
// wholly and restarts its filter memories.
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/eq/eq_records.h"
#include "util/result.h"

namespace ondara {

// Stores the profile (as received, even if the design then fails), designs
// the main EQ with the stored tolerance limits, sets the headroom gain, resets
// the input trim, loads the cascade and the linear-phase kernel and turns the
// main EQ on. Writes the headroom line when a band boosts. Fails with the
// designer's "Band … Hz: …".
Result<void> apply_eq(EngineShared& engine, const EqProfile& profile);

// Stores the limits and re-applies the stored profile taken in the same hold
// of the mutex; never fails.
void set_tolerance_limits(EngineShared& engine, std::vector<ToleranceLimit> limits);

// Writes the "[ondara/ears]" line first, then designs both ears.
Result<void> set_ear_eq(EngineShared& engine, std::vector<EqBand> left, std::vector<EqBand> right);
Result<void> set_ear_balance(EngineShared& engine, std::vector<EqBand> bands);
Result<void> set_tone_layer(EngineShared& engine, std::vector<EqBand> bands);
Result<void> set_tinnitus_notch(EngineShared& engine, float freq, float depth_db, float q,
                                bool enabled);

// Restarts the linear-phase filter's queues only when the value changes.
void set_linear_phase_eq(EngineShared& engine, bool enabled);

// Bass enhancer switch and amount (clamped to 0…1).
void set_bass_enhance(EngineShared& engine, float amount, bool enabled);

// Renders the variant outside the mutex and installs it as the playback
// queues (played at the engine volume), switching the engine to Playback.
void play_preference_variant(EngineShared& engine, std::string_view settings_json, uint32_t demo,
                             uint32_t duration_ms);

// After a change of output rate or channel count (engine mutex held): every
// EQ layer redesigned from the settings kept, for the state's current rate.
void redesign_eq_layers(EngineState& state);

}  // namespace ondara
