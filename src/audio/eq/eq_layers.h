#pragma once
// The personal EQ's part of the engine state: the main EQ cascade or its
// linear-phase alternative, then the notch, tone-layer and ear cascades, with
// the settings each was designed from so a change of output rate can
// redesign them all. Engine mutex held for every access.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/engine/biquad_cascade.h"
#include "audio/eq/eq_records.h"
#include "audio/eq/linear_phase_eq.h"

namespace ondara {

// Which command last wrote the two ear cascades (they share them).
enum class EarLayerSource : uint8_t { none, ear_eq, ear_balance };

struct NotchSettings {
  float freq = 0.0f;
  float depth_db = 0.0f;
  float q = 0.0f;
  bool enabled = false;
};

struct EqLayers {
  // Main EQ: the profile as received (uncapped) and the tolerance ceilings.
  std::optional<EqProfile> eq_profile;
  std::vector<ToleranceLimit> tolerance_limits;
  // Bumped whenever the profile or the limits change, so a design made from
  // older ones is never swapped in over a newer one.
  uint64_t main_generation = 0;
  // Bumped by every change of any layer or of what it is designed from, so a
  // redesign for a new rate made from older settings is not swapped in.
  uint64_t layers_generation = 0;
  BiquadCascade main_eq;  // output_channels channels
  bool linear_phase_on = false;
  LinearPhaseEq linear_phase_eq = LinearPhaseEq::create();

  BiquadCascade notch_eq;  // output_channels channels
  bool notch_on = false;
  BiquadCascade tone_layer_eq;  // output_channels channels
  bool tone_layer_on = false;
  BiquadCascade ear_eq_left;  // one channel each
  BiquadCascade ear_eq_right;
  bool ear_eq_left_on = false;
  bool ear_eq_right_on = false;

  // What the smaller layers were designed from.
  EarLayerSource ear_source = EarLayerSource::none;
  std::vector<EqBand> ear_left_bands;  // the balance profile's bands for ear_balance
  std::vector<EqBand> ear_right_bands;
  std::vector<EqBand> tone_bands;
  NotchSettings notch;
};

// The EQ positions of a processing block, in place over the block's two
// channels (after the pre-gain): linear-phase EQ or main EQ, notch, tone
// layer, then each ear's cascade. The right channel always uses the second
// filter memory: on a one-channel device the cascades hold none for it and
// pass it unchanged (it is dropped there anyway) rather than disturbing the
// left channel's memory.
void run_eq_layers(EqLayers& eq, bool main_eq_on, float* left, float* right, size_t n);

}  // namespace ondara
