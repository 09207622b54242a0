/*
 * Turns loud passages down relative to a learned programme level. Each sample updates a smoothed
 * power, derives a wished gain from it, goes into a lookahead ring and comes out scaled by a gain
 * that follows the smallest wish in the window. The output then feeds back into the programme
 * level. process_block() takes a shorter path while no reduction is wished and the gain stands
 * still, and falls back to guard_sample() otherwise. Both paths must keep the ring, the wish
 * history and wish_min in step.
 */
#include "audio/engine/loud_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "audio/engine/sample_count.h"
#include "util/vector_types.h"

namespace ondara {
namespace {

// Below this smoothed power (about −55 dB) the guard neither learns nor
// follows the level.
constexpr float kSilencePower = 3.2e-6f;
// Floors for the learned level and for the resulting ceiling, both as power. At 6 dB of headroom
// (a factor of about 3.98) the level floor gives only 0.000127, so the ceiling floor of 0.001, −30
// dB, takes over.
constexpr float kMinProgramLevel = 3.2e-5f;
constexpr float kMinCeiling = 0.001f;

// Smoothing coefficient for a time constant: 5 ms at 48000 Hz is 240 samples and gives about
// 0.0042. The lower bound of one sample caps the result at about 0.63.
float one_pole(float seconds, float rate) {
  return 1.0f - std::exp(-1.0f / std::max(seconds * rate, 1.0f));
}

}  // namespace

LoudGuard::LoudGuard() { prepare(48000.0f); }

void LoudGuard::prepare(float new_rate) {
  // A NaN rate fails this comparison too and so also becomes 48000.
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

namespace {

// The per-sample state a run keeps in registers: stores into the delay lines
// could otherwise alias it and force a reload every sample.
struct GuardRun {
  float power, program_level, gain, block_min_gain;
  uint64_t write_pos, learn_left;
};

GuardRun load_run(const LoudGuard& g) {
  return {g.power, g.program_level, g.gain, g.block_min_gain, g.write_pos, g.learn_left};
}

void store_run(LoudGuard& g, const GuardRun& r) {
  g.power = r.power;
  g.program_level = r.program_level;
  g.gain = r.gain;
  g.block_min_gain = r.block_min_gain;
  g.write_pos = r.write_pos;
  g.learn_left = r.learn_left;
}

[[gnu::always_inline]] inline std::pair<float, float> guard_sample(LoudGuard& g, GuardRun& run,
                                                                   float l, float r) {
  if (!std::isfinite(l)) l = 0.0f;
  if (!std::isfinite(r)) r = 0.0f;

  // Mean of the two channels' squares, so full scale on both sides tends towards a power of 1.
  run.power += (0.5f * (l * l + r * r) - run.power) * g.power_coef;

  float wish = 1.0f;
  // Switched off or still learning, the wish stays 1, but the sample still passes through the
  // delay, so the latency does not change and a lowered gain recovers smoothly.
  if (g.enabled && run.learn_left == 0) {
    const float ceiling =
        std::max(std::max(run.program_level, kMinProgramLevel) * g.headroom, kMinCeiling);
    // The root turns a power ratio into an amplitude gain: level 0.01 with headroom 31.6 gives a
    // ceiling of 0.316, and a power of 1 then wishes for about 0.56. gain_floor limits the cut.
    if (run.power > ceiling) wish = std::max(std::sqrt(ceiling / run.power), g.gain_floor);
  }

  const uint64_t pos = run.write_pos;
  // The slot must be read before it is overwritten: it holds the sample from `lookahead` samples
  // ago, while the wish belongs to the one arriving now.
  const float dl = g.delay_l[pos];
  const float dr = g.delay_r[pos];
  g.delay_l[pos] = l;
  g.delay_r[pos] = r;
  g.gain_history[pos] = wish;
  if (++run.write_pos == g.lookahead) run.write_pos = 0;

  // Every wish is at most 1, so the minimum of the window already includes 1.
  const float h = std::min(1.0f, g.wish_min.push(wish));
  // The fall starts when the loud sample enters. With 5 ms of lookahead against a 1.5 ms attack,
  // about 96 % of a sudden reduction is done when that sample leaves.
  run.gain += (h - run.gain) * (h < run.gain ? g.attack_coef : g.release_coef);
  run.block_min_gain = std::min(run.block_min_gain, run.gain);

  const float ol = dl * run.gain;
  const float orr = dr * run.gain;

  if (run.power > kSilencePower) {
    // Only samples above the silence threshold count down, so a silent start does not use up the
    // learning period. While learning, the level keeps the highest power seen.
    if (run.learn_left > 0) {
      --run.learn_left;
      run.program_level = std::max(run.program_level, run.power);
    } else {
      // Follows the power after the gain, so a passage that was turned down raises the programme
      // level less than its input would.
      const float o = 0.5f * (ol * ol + orr * orr);
      run.program_level +=
          (o - run.program_level) * (o > run.program_level ? g.level_up_coef : g.level_down_coef);
    }
  }

  if (!std::isfinite(run.power) || !std::isfinite(run.program_level) || !std::isfinite(run.gain) ||
      !std::isfinite(ol) || !std::isfinite(orr)) {
    // prepare() leaves block_min_gain alone, so the run's value has to be stored first or it would
    // be lost in the reload.
    store_run(g, run);
    g.prepare(g.rate);
    run = load_run(g);
    return {0.0f, 0.0f};
  }
  return {ol, orr};
}

}  // namespace

std::pair<float, float> LoudGuard::process(float l, float r) {
  GuardRun run = load_run(*this);
  const auto out = guard_sample(*this, run, l, r);
  store_run(*this, run);
  return out;
}

namespace {

// The next sample's gain step while every wish in the window is 1; the gain
// holds when the step leaves it exactly where it is.
float unit_wish_gain(const LoudGuard& g, float gain) {
  return gain + (1.0f - gain) * (1.0f < gain ? g.attack_coef : g.release_coef);
}

bool holds_steady(const LoudGuard& g, const GuardRun& run) {
  // The comparison is exact on purpose: besides a gain of 1, it accepts one so close to it that
  // the step rounds away.
  return g.wish_min.extreme() >= 1.0f && unit_wish_gain(g, run.gain) == run.gain;
}

// guard_sample() over samples that wish for no reduction while the gain
// holds: it then stays exactly as it is, so the window minimum and the gain
// recursion are left out. Stops before the first sample that would wish for
// less or go non-finite (guard_sample() handles that one). Returns the
// samples done.
size_t run_steady(LoudGuard& g, GuardRun& run, float* left, float* right, size_t n) {
  float power = run.power, level = run.program_level;
  uint64_t pos = run.write_pos, learn_left = run.learn_left;
  const uint64_t first_pos = pos;
  const float gain = run.gain;
  float* const delay_l = g.delay_l.data();
  float* const delay_r = g.delay_r.data();
  size_t i = 0;
  for (; i < n; ++i) {
    const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    const float p = power + (0.5f * (l * l + r * r) - power) * g.power_coef;
    // Must match the ceiling test in guard_sample(). Nothing has been stored for this sample yet,
    // so guard_sample() can redo it from the same state.
    if (g.enabled && learn_left == 0 &&
        p > std::max(std::max(level, kMinProgramLevel) * g.headroom, kMinCeiling))
      break;
    const float ol = delay_l[pos] * gain;
    const float orr = delay_r[pos] * gain;
    float next_level = level;
    uint64_t next_learn = learn_left;
    if (p > kSilencePower) {
      if (next_learn > 0) {
        --next_learn;
        next_level = std::max(level, p);
      } else {
        const float o = 0.5f * (ol * ol + orr * orr);
        next_level += (o - level) * (o > level ? g.level_up_coef : g.level_down_coef);
      }
    }
    if (!std::isfinite(p) || !std::isfinite(next_level) || !std::isfinite(ol) ||
        !std::isfinite(orr))
      break;
    delay_l[pos] = l;
    delay_r[pos] = r;
    if (++pos == g.lookahead) pos = 0;
    power = p;
    level = next_level;
    learn_left = next_learn;
    left[i] = ol;
    right[i] = orr;
  }
  if (i == 0) return 0;
  run.power = power;
  run.program_level = level;
  run.write_pos = pos;
  run.learn_left = learn_left;
  run.block_min_gain = std::min(run.block_min_gain, gain);
  // The skipped samples still count as wishes of 1; wish_min and gain_history must move on as far
  // as the delay lines did.
  g.wish_min.push_repeated(1.0f, i);
  float* const history = g.gain_history.data();
  if (i >= g.lookahead) {
    fill_floats(history, g.lookahead, 1.0f);
  } else {
    // The ring may wrap: with a lookahead of 240, a start at 200 and 100 samples, 40 slots are
    // filled up to the end and 60 from the beginning.
    const size_t to_end = std::min<size_t>(i, g.lookahead - first_pos);
    fill_floats(history + first_pos, to_end, 1.0f);
    fill_floats(history, i - to_end, 1.0f);
  }
  return i;
}

}  // namespace

void LoudGuard::process_block(float* left, float* right, size_t n) {
  GuardRun run = load_run(*this);
  for (size_t i = 0; i < n;) {
    if (holds_steady(*this, run)) {
      const size_t done = run_steady(*this, run, left + i, right + i, n - i);
      i += done;
      // With no sample done, the next one needs guard_sample(), which handles exactly one and so
      // keeps the loop moving.
      if (done > 0) continue;
    }
    std::tie(left[i], right[i]) = guard_sample(*this, run, left[i], right[i]);
    ++i;
  }
  store_run(*this, run);
}

std::string LoudGuard::configure(bool on, float strength) {
  enabled = on;
  // std::clamp would let NaN through, so it is replaced by 0 first, which means the full 18 dB of
  // headroom.
  const float s = std::clamp(std::isnan(strength) ? 0.0f : strength, 0.0f, 1.0f);
  // A power ratio, hence the division by 10: strength 0.5 gives 12 dB, a factor of about 15.8.
  headroom = std::pow(10.0f, (18.0f - 12.0f * s) / 10.0f);
  char line[160];
  std::snprintf(
      line, sizeof line, "[ondara/guard] %s at strength %.2f: acts %.0f dB over the program level",
      on ? "on" : "off", double(strength), 10.0 * std::log10(std::max(double(headroom), 1e-10)));
  return line;
}

}  // namespace ondara
