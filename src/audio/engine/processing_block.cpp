#include "audio/engine/processing_block.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "audio/analysis/track_analyzer.h"
#include "audio/call/call_lane.h"
#include "audio/engine/quality_report.h"

namespace ondara {
namespace {

// The last stages of every path: loudness guard, true-peak limiter, clamp.
void finish_block(EngineState& s, float* left, float* right, size_t n) {
  s.loud_guard.process_block(left, right, n);
  s.limiter.process_block(left, right, n);
  std::array<float, kBlockFrames> clamped;
  for (size_t i = 0; i < n; ++i) clamped[i] = clamp_output(left[i]);
  ring_push_run(s.out_l, clamped.data(), n);
  for (size_t i = 0; i < n; ++i) clamped[i] = clamp_output(right[i]);
  ring_push_run(s.out_r, clamped.data(), n);
}

void run_bypass_path(EngineState& s, size_t n, const CallLaneOutput& call) {
  s.bypass_seen = true;
  const float g = s.volume * s.boost;
  for (size_t i = 0; i < n; ++i) {
    const float left = ring_pop_or_zero(s.capture_l);
    float right = left;
    // A waiting right sample is consumed even when the input is mono, so the
    // rings stay in step.
    if (!ring_empty(s.capture_r)) {
      const float r = ring_pop_or_zero(s.capture_r);
      if (s.input_channels >= 2) right = r;
    }
    float l = left * g, r = right * g;
    apply_call_lane(s, call, i, l, r);
    s.block_l[i] = l;
    s.block_r[i] = r;
  }
  finish_block(s, s.block_l.data(), s.block_r.data(), n);
}

void read_channel(EngineState& s, SampleRing& ring, float pre_gain, float* block, size_t n) {
  ring_pop_into(ring, block, n);
  // Two running sums halve the chain of dependent additions.
  double even = 0.0, odd = 0.0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    even += static_cast<double>(block[i]) * static_cast<double>(block[i]);
    odd += static_cast<double>(block[i + 1]) * static_cast<double>(block[i + 1]);
  }
  if (i < n) even += static_cast<double>(block[i]) * static_cast<double>(block[i]);
  s.bypass_energy += even + odd;
  for (i = 0; i < n; ++i) block[i] *= pre_gain;
}

}  // namespace

namespace {

// One channel's band, envelope and output followers.
struct BassFollowers {
  float band, env, out;
};

[[gnu::always_inline]] inline float bass_step(BassFollowers& f, float x, float c1, float c2,
                                              float c3, float amount) {
  f.band += c1 * (x - f.band);
  const float e = std::fabs(f.band);
  f.env += c2 * (e - f.env);
  f.out += c3 * ((e - f.env) - f.out);
  return x + amount * f.out;
}

}  // namespace

namespace {

// The bass enhancer over the block, with `after(left, right)` run on each
// frame as it leaves the enhancer: a following per-frame step shares the
// loop, and the enhancer's recursions overlap it.
template <typename After>
void run_bass_frames(EngineState& s, size_t n, After after) {
  const auto [c1, c2, c3] = s.bass_coefs;
  const float amount = 3.0f * s.bass_amount;
  // Both channels side by side, so their recursions overlap.
  const auto& st = s.bass_state;
  BassFollowers l{st[0], st[1], st[2]}, r{st[3], st[4], st[5]};
  float* left = s.block_l.data();
  float* right = s.block_r.data();
  for (size_t i = 0; i < n; ++i) {
    left[i] = bass_step(l, left[i], c1, c2, c3, amount);
    right[i] = bass_step(r, right[i], c1, c2, c3, amount);
    after(left[i], right[i]);
  }
  const auto settle = [](BassFollowers& f) {
    if (!std::isfinite(f.band) || !std::isfinite(f.env) || !std::isfinite(f.out))
      f.band = f.env = f.out = 0.0f;
  };
  settle(l);
  settle(r);
  s.bass_state = {l.band, l.env, l.out, r.band, r.env, r.out};
}

// The volume of a frame without the spatial stage, and its share of the
// processed energy.
[[gnu::always_inline]] inline void apply_volume(float& left, float& right, float v,
                                                double& energy) {
  left *= v;
  right *= v;
  energy += static_cast<double>(left) * left + static_cast<double>(right) * right;
}

}  // namespace

void run_bass_enhancer(EngineState& s, size_t n) {
  run_bass_frames(s, n, [](float&, float&) {});
}

namespace {

void run_chain_path(EngineState& s, size_t n, const CallLaneOutput& call) {
  const float pre_gain = s.main_eq_on ? s.eq_headroom_gain * s.eq_input_trim : 1.0f;
  const float v = s.volume * s.boost * s.level_trim;
  read_channel(s, s.capture_l, pre_gain, s.block_l.data(), n);
  step_listener(s.spatial);
  read_channel(s, s.capture_r, pre_gain, s.block_r.data(), n);
  run_eq_layers(s.eq, s.main_eq_on, s.block_l.data(), s.block_r.data(), n);
  float* left = s.block_l.data();
  float* right = s.block_r.data();
  s.dialogue_stage.process_block(left, right, n);
  if (s.spatial.active()) {
    if (s.bass_on) run_bass_enhancer(s, n);
    run_spatial_block(s.spatial, left, right, n, v, s.processed_energy, s.object_factor_sum);
  } else {
    // Without the spatial stage the volume rides in the enhancer's loop.
    double energy = s.processed_energy;
    const auto volume = [v, &energy](float& l, float& r) { apply_volume(l, r, v, energy); };
    if (s.bass_on) {
      run_bass_frames(s, n, volume);
    } else {
      for (size_t i = 0; i < n; ++i) volume(left[i], right[i]);
    }
    s.processed_energy = energy;
  }
  if (s.hearing_stage.enabled) {
    s.hearing_stage.process_block(left, right, n);
  } else if (s.hearing_assist.enabled) {
    s.hearing_assist.process_block(left, right, n);
  }
  for (size_t i = 0; i < n; ++i) apply_call_lane(s, call, i, left[i], right[i]);
  finish_block(s, left, right, n);
}

// A bypass block restarts the window and makes the next one a settling
// window that only resets.
void count_match_window(EngineState& s, size_t n) {
  if (s.bypass_seen) {
    s.bypass_seen = false;
    s.bypass_energy = s.processed_energy = s.object_factor_sum = 0.0;
    s.match_frames = 0;
    s.match_hold = 1;
  }
  s.match_frames += n;
}

// Closes a full window (at least 3 s): the processed path's loudness is held
// at the bypass path's, within ±1.5 dB per window.
void close_match_window(EngineState& s) {
  if (static_cast<double>(s.match_frames) >= 3.0 * s.sample_rate) {
    if (s.match_hold > 0) {
      --s.match_hold;
    } else if (std::sqrt(s.bypass_energy / static_cast<double>(s.match_frames)) > 1e-4 &&
               s.processed_energy > 0.0) {
      const double k = s.object_factor_sum > 0.0
                           ? s.object_factor_sum / static_cast<double>(s.match_frames)
                           : 1.0;
      const double g = static_cast<double>(s.volume) * s.boost;
      const double t = std::sqrt(s.bypass_energy * g * g * k / s.processed_energy);
      const float step = static_cast<float>(std::clamp(t, 0.84175086, 1.188));
      s.level_target = std::clamp(step * s.level_trim, 0.25f, 4.0f);
    }
    s.bypass_energy = s.processed_energy = s.object_factor_sum = 0.0;
    s.match_frames = 0;
  }
  s.level_trim += (s.level_target - s.level_trim) * 0.003f;
}

float cut_db(float gain) { return -20.0f * std::log10(std::max(gain, 1e-4f)); }

// Held meter: jumps up to a larger cut, otherwise decays by ×0.97 per block.
void hold_cut(float& held, float cut) { held = held < cut ? cut : held * 0.97f; }

// Reads and resets the guard's and the limiter's smallest gains of the block.
void update_protection_meters(EngineState& s) {
  const float guard_cut = cut_db(s.loud_guard.block_min_gain);
  const float limiter_cut = cut_db(s.limiter.min_gain);
  s.loud_guard.block_min_gain = 1.0f;
  s.limiter.min_gain = 1.0f;
  hold_cut(s.limiter_gr_db, limiter_cut);
  hold_cut(s.guard_cut_db, guard_cut);
  s.guard_peak_db = std::max(s.guard_peak_db, guard_cut);
}

}  // namespace

void run_processing_block(EngineState& s) {
  const auto started = std::chrono::steady_clock::now();
  const size_t n = std::min(ring_size(s.capture_l), kBlockFrames);
  s.captured_frames_taken += n;
  const CallLaneOutput call = mix_call_lane(s, n, started);
  // The raw captured frames, before any processing.
  const bool stereo = s.input_channels >= 2;
  push_captured_block(s.source_analyzer, s.tagger_feed, s.capture_l, s.capture_r, stereo, n);
  if (s.bypass) {
    run_bypass_path(s, n, call);
  } else {
    run_chain_path(s, n, call);
  }

  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double span = std::max(static_cast<double>(n) / std::max(s.sample_rate, 1.0f), 1e-6);
  s.proc_load = 0.9f * s.proc_load + 0.1f * static_cast<float>(std::min(took / span, 4.0));

  count_match_window(s, n);
  // The guard report counts the window as it stood before a closing window
  // is cleared.
  const ReportWindow window{s.processed_energy, s.match_frames};
  close_match_window(s);
  update_protection_meters(s);

  s.report_frames += n;
  if (static_cast<double>(s.report_frames) >= 3.0 * s.sample_rate) {
    s.report_frames = 0;
    write_quality_reports(s, window);
  }
}

}  // namespace ondara
