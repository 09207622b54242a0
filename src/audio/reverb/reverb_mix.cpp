/*
 * One loop carries every frame through tone split, dry sum, side gain and output gain, while
 * `tone` keeps the two filter values between blocks.
 */
#include "audio/reverb/reverb_mix.h"

namespace ondara {

void mix_reverb(const float* wet_left, const float* wet_right, const float* dry_left,
                const float* dry_right, size_t n, const ReverbMixParams& params,
                ReverbToneState& tone, float output_gain, float* out_left, float* out_right) {
  for (size_t i = 0; i < n; ++i) {
    tone.left += (wet_left[i] - tone.left) * params.tone_coeff;
    tone.right += (wet_right[i] - tone.right) * params.tone_coeff;
    // Brightness 1 gives the wet sample back; 0 leaves only its low-passed part.
    const float wl = tone.left + (wet_left[i] - tone.left) * params.brightness;
    const float wr = tone.right + (wet_right[i] - tone.right) * params.brightness;
    const float sl = wl + dry_left[i], sr = wr + dry_right[i];
    const float mid = (sl + sr) * 0.5f;
    const float side = (sl - sr) * 0.5f * params.side_gain;
    out_left[i] = (mid + side) * output_gain;
    out_right[i] = (mid - side) * output_gain;
  }
}

}  // namespace ondara
