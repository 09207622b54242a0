/*
 * Splits each channel into three bands, follows each band's level, turns that level into a gain
 * and sums the bands again with smoothed gains. The settings become linear parameters in
 * configure, while everything that depends on the rate goes through set_rate_coefficients, which
 * retune reuses. The block loop does not look at `enabled`, so bypassing a disabled assist is up
 * to the caller.
 */
#include "audio/hearing/hearing_assist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "util/decibels.h"

namespace ondara {
namespace {

// One-pole coefficient per sample for a time constant in seconds.
float time_coef(double seconds, double rate) {
  // For 10 ms at 48 kHz this is 1 − exp(−1/480), about 0.0021 per sample.
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

float split_coef(double hz, double rate) {
  return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / rate));
}

// A list that is absent or too short yields nothing for that band, so each band falls back to its
// default on its own.
std::optional<float> entry(const std::optional<std::vector<float>>& list, size_t i) {
  if (!list || i >= list->size()) return std::nullopt;
  return (*list)[i];
}

}  // namespace

void HearingAssist::configure(const HearingAssistSettings& s, float rate) {
  const float default_knee_db = s.knee_db.value_or(-35.0f);
  const bool any_gain =
      std::any_of(s.gains_db.begin(), s.gains_db.end(), [](float g) { return g > 0.05f; });
  const bool any_ceiling =
      s.mpo_db && std::any_of(s.mpo_db->begin(), s.mpo_db->end(), [](float m) { return m < 0.0f; });
  // A ceiling alone is enough to keep the assist on, even with no gain in any band.
  if (!s.enabled || (!any_gain && !any_ceiling)) {
    enabled = false;
    pre_gain = 1.0f;
    mpo = {};
    return;
  }

  // The mere presence of a pre-gain or a ceiling list raises the cap, whatever values it holds.
  const float cap_db = (s.pre_gain_db || s.mpo_db) ? 25.0f : 14.0f;
  for (int k = 0; k < kBands; ++k) {
    const size_t i = static_cast<size_t>(k);
    const float gain_db = i < s.gains_db.size() ? s.gains_db[i] : 0.0f;
    max_gain[k] = db_to_linear(std::min(cap_db, std::max(0.0f, gain_db)));
    knee[k] =
        db_to_linear(std::clamp(entry(s.knees_db, i).value_or(default_knee_db), -50.0f, -20.0f));
    // The slope is the share of the distance below the knee that is made up: at 0.6, a band 10 dB
    // under it gets 6 dB, if the maximum gain allows.
    slope[k] = std::clamp(entry(s.slopes, i).value_or(0.6f), 0.3f, 0.85f);
    const std::optional<float> ceiling_db = entry(s.mpo_db, i);
    // Zero marks a band without a ceiling. A ceiling of −0.5 dB still counts and is clamped to −1
    // dB.
    mpo[k] = (ceiling_db && *ceiling_db < 0.0f)
                 ? db_to_linear(std::clamp(*ceiling_db, -60.0f, -1.0f))
                 : 0.0f;
  }
  pre_gain = db_to_linear(std::clamp(s.pre_gain_db.value_or(0.0f), -12.0f, 0.0f));
  floor = 0.001f;
  set_rate_coefficients(rate);
  enabled = true;
}

void HearingAssist::retune(float rate) {
  // Never configured: its coefficients are still the zero start values.
  if (split_coef_low == 0.0f) return;
  set_rate_coefficients(rate);
}

void HearingAssist::set_rate_coefficients(float rate) {
  const double fs = std::max(static_cast<double>(rate), 1.0);
  split_coef_low = split_coef(300.0, fs);
  split_coef_high = split_coef(2500.0, fs);
  attack_coef = time_coef(0.010, fs);
  // The release coefficient is derived again from the stored time, so a release set earlier
  // survives a rate change.
  set_release(release_ms, rate);
  smooth_coef = time_coef(0.020, fs);
}

void HearingAssist::set_release(float ms, float rate) {
  release_ms = std::clamp(ms, 50.0f, 2000.0f);
  const double fs = std::max(static_cast<double>(rate), 1.0);
  release_coef = time_coef(release_ms / 1000.0, fs);
}

void HearingAssist::process_block(float* left, float* right, size_t frames) {
  constexpr size_t kChunk = 64;
  float band[kBands][kChunk];
  float envelope[kBands][kChunk];
  float target[kBands][kChunk];
  float* channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    float* x = channels[c];
    for (size_t start = 0; start < frames; start += kChunk) {
      const size_t count = std::min(kChunk, frames - start);
      // Band split and envelopes: the serial part.
      for (size_t n = 0; n < count; ++n) {
        const float in = x[start + n] * pre_gain;
        // Both low-passes run on the same input, and their states carry over from block to block.
        lp_low[c] += (in - lp_low[c]) * split_coef_low;
        lp_high[c] += (in - lp_high[c]) * split_coef_high;
        band[0][n] = lp_low[c];
        band[1][n] = lp_high[c] - lp_low[c];
        band[2][n] = in - lp_high[c];
        for (int k = 0; k < kBands; ++k) {
          const float a = std::fabs(band[k][n]);
          float& e = env[c][k];
          e += (a - e) * (a > e ? attack_coef : release_coef);
          // Only the copy is limited, which keeps the later division of the knee by the envelope
          // finite; the running envelope may decay further.
          envelope[k][n] = e > 1e-7f ? e : 1e-7f;
        }
      }
      // Static gains: independent per sample.
      for (int k = 0; k < kBands; ++k) {
        const float kn = knee[k], mg = max_gain[k], sl = slope[k], fl = floor, mp = mpo[k];
        size_t n = 0;
        // With 50 samples, 48 go through the lanes and the last 2 through the scalar form, which
        // gives equal results.
        for (; n + 4 <= count; n += 4) {
          Float4 e;
          std::memcpy(&e, &envelope[k][n], sizeof e);
          const Float4 g = static_gain(e, kn, mg, sl, fl, mp);
          std::memcpy(&target[k][n], &g, sizeof g);
        }
        for (; n < count; ++n) target[k][n] = static_gain(envelope[k][n], kn, mg, sl, fl, mp);
      }
      // Gain smoothing and the sum of the bands.
      for (size_t n = 0; n < count; ++n) {
        float out = 0.0f;
        for (int k = 0; k < kBands; ++k) {
          float& g = gain[c][k];
          // Each gain depends on the one before it, so this step has to run in sample order.
          g += (target[k][n] - g) * smooth_coef;
          out += band[k][n] * g;
        }
        x[start + n] = out;
      }
    }
  }
}

void HearingAssist::reset_state() {
  lp_low = {};
  lp_high = {};
  env = {};
  // Starting from 1 and not 0 keeps the sound from fading in out of silence after a reset.
  for (BandValues& g : gain) g = {1.0f, 1.0f, 1.0f};
}

}  // namespace ondara
