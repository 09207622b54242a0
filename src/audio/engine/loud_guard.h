#pragma once
// The loudness guard: learns the programme's own level and, with a short
// lookahead, turns the signal down only as far as its short-term power rises
// more than the allowed headroom above that level. Runs just before the
// true-peak limiter on every output path.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine/sliding_extreme.h"

namespace ondara {

struct LoudGuard {
  std::vector<float> delay_l;       // lookahead delay of the input, left
  std::vector<float> delay_r;       // and right
  std::vector<float> gain_history;  // gain wished for each sample in the window
  uint64_t lookahead = 0;           // samples: max(8, 0.005·rate)
  uint64_t write_pos = 0;           // common ring position of the three lines
  uint64_t learn_left = 0;          // learning countdown, samples
  uint64_t learn_len = 0;           // learning period: 0.3·rate
  float headroom = 31.622776f;      // power ratio allowed over the programme (+15 dB)
  float power = 0.0f;               // input mean square, smoothed over 5 ms
  float program_level = 0.0f;       // learned programme power
  float gain = 1.0f;                // smoothed applied gain
  float block_min_gain = 1.0f;      // smallest gain since the driver last read it
  float power_coef = 0.0f;          // 5 ms
  float level_up_coef = 0.0f;       // 8 s
  float level_down_coef = 0.0f;     // 3 s
  float attack_coef = 0.0f;         // 1.5 ms
  float release_coef = 0.0f;        // 250 ms
  float gain_floor = 0.0630957f;    // −24 dB
  bool enabled = true;
  float rate = 48000.0f;  // rate last prepared for (for resets)
  // Running minimum of gain_history, so the window is not rescanned per sample.
  SlidingMin wish_min;

  // Built prepared for 48000 Hz.
  LoudGuard();

  // Sizes and resets for a sample rate (≤ 1 means 48000); keeps headroom,
  // gain_floor, enabled and block_min_gain. Allocates.
  void prepare(float new_rate);

  // One stereo sample: the input delayed by `lookahead` samples and scaled by
  // the current gain. Non-finite input counts as silence; a state that goes
  // non-finite is prepared afresh (a new learning period) and gives silence.
  std::pair<float, float> process(float l, float r);
  // n samples in place, exactly as process() one sample after another.
  void process_block(float* left, float* right, size_t n);

  // Sets the switch and the strength (clamped to 0…1: +18 dB of headroom at 0
  // down to +6 dB at 1) and returns the line to log, which shows the strength
  // as received.
  std::string configure(bool on, float strength);
};

}  // namespace ondara
