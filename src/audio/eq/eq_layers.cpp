#include "audio/eq/eq_layers.h"

namespace ondara {

namespace {

void run_channel(EqLayers& eq, bool main_eq_on, size_t row, BiquadCascade& ear, bool ear_on,
                 float* x, size_t n) {
  // Each stage is causal and per channel, so running it over the whole block
  // before the next gives the same samples as running them sample by sample.
  if (eq.linear_phase_on) {
    for (size_t i = 0; i < n; ++i) x[i] = eq.linear_phase_eq.process(x[i], row);
  } else if (main_eq_on) {
    eq.main_eq.process_block(x, n, row);
  }
  if (eq.notch_on) eq.notch_eq.process_block(x, n, row);
  if (eq.tone_layer_on) eq.tone_layer_eq.process_block(x, n, row);
  if (ear_on) ear.process_block(x, n, 0);
}

}  // namespace

void run_eq_layers(EqLayers& eq, bool main_eq_on, float* left, float* right, size_t n) {
  run_channel(eq, main_eq_on, 0, eq.ear_eq_left, eq.ear_eq_left_on, left, n);
  run_channel(eq, main_eq_on, 1, eq.ear_eq_right, eq.ear_eq_right_on, right, n);
}

}  // namespace ondara
