#include "audio/eq/eq_layers.h"

namespace ondara {

void run_eq_layers(EqLayers& eq, bool main_eq_on, float* left, float* right, size_t n) {
  // Each stage is causal and per channel, so running it over the whole block
  // before the next gives the same samples as running them sample by sample.
  // The cascades run both channels side by side.
  if (eq.linear_phase_on) {
    for (size_t i = 0; i < n; ++i) left[i] = eq.linear_phase_eq.process(left[i], 0);
    for (size_t i = 0; i < n; ++i) right[i] = eq.linear_phase_eq.process(right[i], 1);
  } else if (main_eq_on) {
    eq.main_eq.process_stereo_block(left, right, n);
  }
  if (eq.notch_on) eq.notch_eq.process_stereo_block(left, right, n);
  if (eq.tone_layer_on) eq.tone_layer_eq.process_stereo_block(left, right, n);
  if (eq.ear_eq_left_on) eq.ear_eq_left.process_block(left, n, 0);
  if (eq.ear_eq_right_on) eq.ear_eq_right.process_block(right, n, 0);
}

}  // namespace ondara
