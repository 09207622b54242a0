#pragma once
// How the reverb return meets the dry spatial sum in the output stage: the
// return's part above the tone corner (a one-pole split at about 2.5 kHz) is
// scaled by the room's brightness, the sums are widened or narrowed by the
// room's side gain, and the chain's output gain applies last.
#include <cstddef>

namespace ondara {

struct ReverbMixParams {
  float side_gain = 1.0f;   // side (L − R) gain, 0.72 … 1.65
  float brightness = 1.0f;  // gain of the return above the tone corner
  float tone_coeff = 0.0f;  // one-pole coefficient of the tone corner
};

struct ReverbToneState {
  float left = 0.0f, right = 0.0f;
};

// wet: the reverb step's output; dry: the dry spatial sum. Writes n frames.
// Audio thread; allocates nothing.
void mix_reverb(const float* wet_left, const float* wet_right, const float* dry_left,
                const float* dry_right, size_t n, const ReverbMixParams& params,
                ReverbToneState& tone, float output_gain, float* out_left, float* out_right);

}  // namespace ondara
