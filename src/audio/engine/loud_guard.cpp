#include "audio/engine/loud_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/engine/sample_count.h"

namespace ondara {
namespace {

// Below this smoothed power (about −55 dB) the guard neither learns nor
// follows the level.
constexpr float kSilencePower = 3.2e-6f;
constexpr float kMinProgramLevel = 3.2e-5f;
constexpr float kMinCeiling = 0.001f;

float one_pole(float seconds, float rate) {
  return 1.0f - std::exp(-1.0f / std::max(seconds * rate, 1.0f));
}

}  // namespace

LoudGuard::LoudGuard() { prepare(48000.0f); }

void LoudGuard::prepare(float new_rate) {
  rate = new_rate > 1.0f ? new_rate : 48000.0f;
  lookahead = std::max<uint64_t>(8, samples_from_float(0.005f * rate));
  delay_l.assign(lookahead, 0.0f);
  delay_r.assign(lookahead, 0.0f);
  gain_history.assign(lookahead, 1.0f);
  write_pos = 0;
  wish_min.reset(lookahead);
  power = 0.0f;
  program_level = 0.0f;
  learn_len = samples_from_float(0.3f * rate);
  learn_left = learn_len;
  gain = 1.0f;
  power_coef = one_pole(0.005f, rate);
  level_up_coef = one_pole(8.0f, rate);
  level_down_coef = one_pole(3.0f, rate);
  attack_coef = one_pole(0.0015f, rate);
  release_coef = one_pole(0.25f, rate);
}

std::pair<float, float> LoudGuard::process(float l, float r) {
  if (!std::isfinite(l)) l = 0.0f;
  if (!std::isfinite(r)) r = 0.0f;

  power += (0.5f * (l * l + r * r) - power) * power_coef;

  float wish = 1.0f;
  if (enabled && learn_left == 0) {
    const float ceiling =
        std::max(std::max(program_level, kMinProgramLevel) * headroom, kMinCeiling);
    if (power > ceiling) wish = std::max(std::sqrt(ceiling / power), gain_floor);
  }

  const float dl = delay_l[write_pos];
  const float dr = delay_r[write_pos];
  delay_l[write_pos] = l;
  delay_r[write_pos] = r;
  gain_history[write_pos] = wish;
  if (++write_pos == lookahead) write_pos = 0;

  // Every wish is at most 1, so the minimum of the window already includes 1.
  const float h = std::min(1.0f, wish_min.push(wish));
  gain += (h - gain) * (h < gain ? attack_coef : release_coef);
  block_min_gain = std::min(block_min_gain, gain);

  const float ol = dl * gain;
  const float orr = dr * gain;

  if (power > kSilencePower) {
    if (learn_left > 0) {
      --learn_left;
      program_level = std::max(program_level, power);
    } else {
      const float o = 0.5f * (ol * ol + orr * orr);
      program_level += (o - program_level) * (o > program_level ? level_up_coef : level_down_coef);
    }
  }

  if (!std::isfinite(power) || !std::isfinite(program_level) || !std::isfinite(gain) ||
      !std::isfinite(ol) || !std::isfinite(orr)) {
    prepare(rate);
    return {0.0f, 0.0f};
  }
  return {ol, orr};
}

std::string LoudGuard::configure(bool on, float strength) {
  enabled = on;
  const float s = std::clamp(std::isnan(strength) ? 0.0f : strength, 0.0f, 1.0f);
  headroom = std::pow(10.0f, (18.0f - 12.0f * s) / 10.0f);
  char line[160];
  std::snprintf(
      line, sizeof line, "[ondara/guard] %s at strength %.2f: acts %.0f dB over the program level",
      on ? "on" : "off", double(strength), 10.0 * std::log10(std::max(double(headroom), 1e-10)));
  return line;
}

}  // namespace ondara
