#pragma once
// The engine operations behind the EQ commands. Each designs its filters
// outside the engine mutex from values read under it, then takes the mutex
// once more to swap the result in, so the audio thread never waits on a
// design and never sees a half-written layer. Every write replaces its layer
// wholly and restarts its filter memories.
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/engine/biquad_cascade.h"
#include "audio/engine/engine_state.h"
#include "audio/eq/eq_records.h"
#include "audio/eq/linear_phase_eq.h"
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

// A change of output rate or channel count redesigns every EQ layer from the
// settings kept. The designs are made outside the mutex from settings copied
// under it (prepare_eq_redesign), then swapped in under it
// (install_eq_redesign, once the state has the new rate and channel count).
struct EqRedesign {
  uint64_t generation = 0;  // layers_generation the settings were copied at
  float rate = 0.0f;
  uint64_t channels = 0;
  bool has_main = false;
  BiquadCascade main_eq;
  float headroom_gain = 1.0f;
  LinearPhaseKernel kernel;
  BiquadCascade ear_left, ear_right;
  bool ears_on = false;
  BiquadCascade tone_layer;
  bool tone_on = false;
  BiquadCascade notch;
  bool notch_on = false;
};
EqRedesign prepare_eq_redesign(EngineShared& engine, float rate, uint64_t channels);
// Engine mutex held. Settings changed since the copy (or a different rate)
// make the prepared designs stale: every layer is then redesigned here.
void install_eq_redesign(EngineState& state, EqRedesign& redesign);
// Engine mutex held: every layer redesigned for the state's rate in place.
void redesign_eq_layers(EngineState& state);

}  // namespace ondara
