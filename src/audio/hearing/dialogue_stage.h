#pragma once
// The mid/side speech stage of the main chain: the mid (centre) signal goes
// through a short cascade of peaking filters, mid and side are scaled apart,
// a makeup gain follows, and a ramped mix blends the result with the dry
// signal. Two presets fill it: the dialogue boost (a fixed voice shape scaled
// by one amount) and the listener's speech-clarity shape.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "audio/engine/biquad_cascade.h"
#include "util/result.h"

namespace ondara {

// The listener's speech-clarity shape: peaking bands [freq Hz, gain dB, q] on
// the mid signal, mid and side gains and a makeup gain in dB.
struct ClarityShape {
  float mid_db = 0.0f;
  float side_db = 0.0f;
  float makeup_db = 0.0f;
  std::vector<std::array<float, 3>> bands;
};

struct DialogueStage {
  BiquadCascade mid_filter;  // one channel: the mid signal
  bool filter_on = false;
  float mid_gain = 1.0f;
  float side_gain = 1.0f;
  float makeup_gain = 1.0f;
  float mix = 1.0f;         // current wet share
  float mix_target = 1.0f;  // what `mix` moves towards
  float mix_coef = 0.0f;    // per sample
  bool active = false;

  // The preset last installed, kept so a new output rate can redesign it.
  std::optional<float> boost_amount;
  std::optional<ClarityShape> clarity;

  // Installs the dialogue preset at full mix at once, or switches the stage
  // off when `enabled` is false or the amount (clamped to 0…1) is 0.
  Result<void> set_dialogue_boost(float amount, bool enabled, float rate);

  // Installs the listener's shape with a 400 ms mix ramp. A stage that was
  // off starts dry (mix 0) and waits for an amount; a running stage keeps its
  // mix.
  Result<void> set_speech_clarity_shape(const ClarityShape& shape, float rate);

  // The wet share the mix ramps to, clamped to 0…1.
  void set_speech_clarity_amount(float amount);

  // Designs the installed preset's filters (and the mix ramp) for a new
  // output rate; memories restart, gains and mix stay.
  void redesign(float rate);

  // Runs frames in place while active.
  void process_block(float* left, float* right, size_t frames);

 private:
  void switch_off();
};

}  // namespace ondara
