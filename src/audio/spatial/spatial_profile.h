#pragma once
// SpatialProfile: the listener's head radius, cue strength and pinna scale,
// and the personalised HRTF sets made from them.
#include <array>
#include <span>
#include <vector>

#include "audio/spatial/hrtf_set.h"

namespace ondara {

struct SpatialProfile {
  float head_radius = 0.0875f;  // metres, 0.06 ... 0.11
  float cue_strength = 0.55f;   // 0 ... 1.2
  float pinna_scale = 1.0f;     // 0.7 ... 1.4
};

// Clamped to the accepted ranges; a non-finite value reads as the default.
SpatialProfile clamp_profile(SpatialProfile p);
bool is_default_profile(const SpatialProfile& p);

// The cached base set itself for the default profile, else a new
// personalised set (not cached). May take tens of milliseconds.
HrtfSetHandle hrtf_set_for_profile(float rate, const SpatialProfile& profile);

std::vector<HrtfDirection> personalise_hrtf_set(const HrtfSet& base, float head_radius,
                                                float cue_strength, float pinna_scale);

// The spectrum's magnitude above 1 kHz raised by `exponent` and warped by the
// pinna scale, phase kept; returned as 512 time samples.
std::array<float, kHrtfFftSize> reshape_spectrum(const Spectrum512& x, float exponent,
                                                 float pinna_scale, float bin_width);

// Delays a sequence by a fractional number of samples (windowed sinc); the
// length stays, what is pushed beyond the end is lost.
std::vector<float> fractional_delay(std::span<const float> h, float delay);

}  // namespace ondara
