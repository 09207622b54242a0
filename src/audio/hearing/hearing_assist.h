#pragma once
// Three-band upward compressor with optional per-band output ceilings: the
// light alternative to the hearing stage. Bands are split at 300 Hz and
// 2500 Hz by one-pole low-passes, so they sum back to the input exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "audio/hearing/fast_pow.h"

namespace ondara {

// What the interface sends: maximum upward gains per band, and optional
// pre-gain, ceilings, slopes and knees. Out-of-range values are clamped.
struct HearingAssistSettings {
  std::vector<float> gains_db{};
  bool enabled = false;
  std::optional<float> pre_gain_db{};
  std::optional<std::vector<float>> mpo_db{};
  std::optional<std::vector<float>> slopes{};
  std::optional<float> knee_db{};
  std::optional<std::vector<float>> knees_db{};
};

struct HearingAssist {
  static constexpr int kBands = 3;
  using BandValues = std::array<float, kBands>;

  float split_coef_low = 0.0f;
  float split_coef_high = 0.0f;
  BandValues knee{0.018f, 0.018f, 0.018f};  // linear amplitude
  BandValues max_gain{1.0f, 1.0f, 1.0f};    // linear
  BandValues slope{0.6f, 0.6f, 0.6f};
  float floor = 0.001f;  // −60 dBFS: quieter bands get no gain
  float attack_coef = 0.0f;
  float release_coef = 0.0f;
  float smooth_coef = 0.0f;
  std::array<float, 2> lp_low{};
  std::array<float, 2> lp_high{};
  std::array<BandValues, 2> env{};
  std::array<BandValues, 2> gain{BandValues{1.0f, 1.0f, 1.0f}, BandValues{1.0f, 1.0f, 1.0f}};
  float pre_gain = 1.0f;
  BandValues mpo{};  // linear ceiling per band, 0 = none
  float release_ms = 150.0f;
  bool enabled = false;

  // Derives every parameter from the interface's settings at `rate`, or
  // switches the assist off. Running state (filters, envelopes, gains) is kept.
  void configure(const HearingAssistSettings& settings, float rate);

  // Recomputes the band splits and time coefficients of a configured assist
  // for a new output rate; settings and running state are kept.
  void retune(float rate);

  // Release time clamped to 50…2000 ms and its coefficient at `rate`.
  void set_release(float ms, float rate);

  // Zeroes the band-split filters and envelopes and sets the smoothed gains to
  // 1; the settings stay.
  void reset_state();

  // One sample of channel 0 (left) or 1 (right), already multiplied by
  // `pre_gain`.
  float process(float x, int channel) {
    float& low_state = lp_low[channel];
    float& high_state = lp_high[channel];
    low_state += (x - low_state) * split_coef_low;
    high_state += (x - high_state) * split_coef_high;
    const float band[kBands] = {low_state, high_state - low_state, x - high_state};
    BandValues& e_state = env[channel];
    BandValues& g_state = gain[channel];
    float out = 0.0f;
    for (int k = 0; k < kBands; ++k) {
      const float a = band[k] < 0.0f ? -band[k] : band[k];
      e_state[k] += (a - e_state[k]) * (a > e_state[k] ? attack_coef : release_coef);
      const float target = band_gain(k, e_state[k] > 1e-7f ? e_state[k] : 1e-7f);
      g_state[k] += (target - g_state[k]) * smooth_coef;
      out += band[k] * g_state[k];
    }
    return out;
  }

  // Runs frames of both channels in place, each sample multiplied by
  // `pre_gain` first; the same results as `process` sample by sample, but the
  // band gains of a stretch of samples are computed side by side.
  void process_block(float* left, float* right, size_t frames);

  void set_rate_coefficients(float rate);

  // The static gain of band k for envelope e: upward below the knee (faded in
  // just above the floor, capped at max_gain), pulled down above the ceiling.
  // Written without branches so that runs of it vectorise.
  float band_gain(int k, float e) const {
    return static_gain(e, knee[k], max_gain[k], slope[k], floor, mpo[k]);
  }

  static float static_gain(float e, float knee, float max_gain, float slope, float floor,
                           float mpo) {
    const float lift = std::min(fast_pow(knee / e, slope), max_gain);
    const float fade = std::clamp((e - floor) / floor, 0.0f, 1.0f);
    const bool lifted = e < knee && e >= floor;
    const float g = lifted ? 1.0f + (lift - 1.0f) * fade : 1.0f;
    // At most 12 dB of reduction, however far the band is over its ceiling.
    const bool over = mpo > 0.0f && e * g > mpo;
    return over ? std::max(mpo / e, 0.25f) : g;
  }

  // Four envelopes of one band at once, lane for lane equal to the above.
  static Float4 static_gain(Float4 e, float knee, float max_gain, float slope, float floor,
                            float mpo) {
    const Float4 one = Float4{} + 1.0f;
    const Float4 knee4 = Float4{} + knee, max4 = Float4{} + max_gain;
    const Float4 floor4 = Float4{} + floor, mpo4 = Float4{} + mpo;
    Float4 lift = fast_pow(knee4 / e, Float4{} + slope);
    lift = max4 < lift ? max4 : lift;
    Float4 fade = (e - floor4) / floor4;
    fade = fade < 0.0f ? Float4{} : (one < fade ? one : fade);
    const Int4 lifted = (e < knee4) & (e >= floor4);
    const Float4 g = lifted ? one + (lift - one) * fade : one;
    const Int4 over = (Int4{} + (mpo > 0.0f ? -1 : 0)) & (e * g > mpo4);
    const Float4 cut = mpo4 / e;
    const Float4 quarter = Float4{} + 0.25f;
    return over ? (cut < quarter ? quarter : cut) : g;
  }
};

}  // namespace ondara
