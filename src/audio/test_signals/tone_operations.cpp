/*
 * Starts, stops and rebalances the one tone. Each play function hands start_tone a lambda with the
 * settings that differ; start_tone builds a fresh ToneSpec with duration and ramps at the engine's
 * rate, lets the lambda fill it, then stores it and sets the mode, all under one lock. Fields a
 * lambda leaves alone therefore have their defaults, not the values of the previous tone.
 */
#include "audio/test_signals/tone_operations.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>
#include <utility>

#include "util/convert.h"
#include "util/decibels.h"

namespace ondara {
namespace {

// √5.5: eleven partials of this amplitude have the RMS of one unit sine.
constexpr float kPartialSumScale = 2.345208f;

// Fixed starting phases frac(0.1 + 0.618034·k), spreading the partial peaks.
constexpr std::array<float, kMaxPartials> kPartialPhases = {
    0.1f,      0.718034f, 0.336068f, 0.954102f, 0.572136f, 0.190170f,
    0.808204f, 0.426238f, 0.044272f, 0.662306f, 0.280340f};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A balance of 12 gives +6 dB left and −6 dB right, so the difference between the ears equals the
// clamped balance.
std::pair<float, float> balance_gains(float balance_db) {
  const float half = 0.5f * std::clamp(balance_db, -24.0f, 24.0f);
  return {db_to_linear(half), db_to_linear(-half)};
}

// Everything a start operation writes: phases and counters from zero, the
// duration and ramps at the current rate.
ToneSpec timed_tone(uint32_t duration_ms, float rate, float ramp_ms) {
  ToneSpec t;
  t.total_samples = tone_frames(static_cast<float>(duration_ms), rate);
  // Left empty for 0 ms, so the generator has no count to run out. A stored 0 would end the tone
  // after one frame.
  if (duration_ms > 0) t.remaining_samples = t.total_samples;
  t.ramp_samples = tone_frames(ramp_ms, rate);
  return t;
}

void pulse(ToneSpec& t, float rate, float period_ms, float duty) {
  t.burst_period_samples = tone_frames(period_ms, rate);
  t.burst_duty = duty;
}

// The fill callback runs with the engine mutex held, so it must not take that mutex again.
void start_tone(EngineShared& engine, float ramp_ms, uint32_t duration_ms, auto&& fill) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  ToneSpec t = timed_tone(duration_ms, s.sample_rate, ramp_ms);
  // Set before fill, so that a fill can override the 6 ms pulse edge, as play_band_complex does.
  t.burst_ramp_samples = tone_frames(6.0f, s.sample_rate);
  fill(t, s.sample_rate);
  s.tone = t;
  s.mode = EngineMode::Tone;
}

}  // namespace

uint32_t tone_frames(float ms, float rate) {
  // For example, 260 ms at 48000 Hz gives 12480 frames.
  return saturating_cast<uint32_t>(ms * rate / 1000.0f);
}

void play_calibration_tone(EngineShared& engine, float freq, uint32_t duration_ms, float volume) {
  start_tone(engine, 8.0f, duration_ms, [&](ToneSpec& t, float) {
    t.freq_hz = freq;
    t.amplitude = clamp01(volume);
  });
}

void play_tone_at_db(EngineShared& engine, float freq, float db_level, uint32_t duration_ms,
                     ToneEar ear) {
  start_tone(engine, 10.0f, duration_ms, [&](ToneSpec& t, float rate) {
    t.freq_hz = freq;
    t.amplitude = clamp01(db_to_linear(std::clamp(db_level, -110.0f, 0.0f)));
    t.gain_l = ear == ToneEar::Right ? 0.0f : 1.0f;
    t.gain_r = ear == ToneEar::Left ? 0.0f : 1.0f;
    t.warble_depth = 0.06f;
    t.warble_rate_hz = 6.0f;
    pulse(t, rate, 260.0f, 0.65384614f);  // 170 of 260 ms on
  });
}

void play_balance_tone(EngineShared& engine, float freq, float balance_db, uint32_t duration_ms,
                       float volume) {
  start_tone(engine, 10.0f, duration_ms, [&](ToneSpec& t, float) {
    t.freq_hz = freq;
    t.amplitude = clamp01(volume);
    std::tie(t.gain_l, t.gain_r) = balance_gains(balance_db);
    t.warble_depth = 0.04f;
    t.warble_rate_hz = 5.0f;
  });
}

void play_band_complex(EngineShared& engine, float center_hz, float bandwidth_oct, float level_db,
                       uint32_t duration_ms) {
  start_tone(engine, 15.0f, duration_ms, [&](ToneSpec& t, float rate) {
    const float bw = std::clamp(bandwidth_oct, 0.05f, 6.0f);
    const float top = 0.45f * rate;
    t.partial_count = kMaxPartials;
    t.freq_hz = center_hz;
    t.amplitude = db_to_linear(std::clamp(level_db, -90.0f, -8.0f)) / kPartialSumScale;
    t.burst_ramp_samples = 0;
    for (size_t k = 0; k < kMaxPartials; ++k) {
      // Positions run from −0.5 at k = 0 through 0 at k = 5 to 0.5 at k = 10. With one octave
      // around 1000 Hz the partials reach from about 707 to 1414 Hz.
      const float position = static_cast<float>(k) / 10.0f - 0.5f;
      const float f = center_hz * std::exp2(bw * position);
      // std::clamp needs its upper bound to be no less than the lower one, so the bound is held at
      // 20 Hz or more even at a tiny sample rate. Partials beyond a bound land on it.
      t.partial_freq_hz[k] = std::clamp(f, 20.0f, std::max(top, 20.0f));
      t.partial_phase[k] = kPartialPhases[k];
    }
  });
}

void play_masker_probe(EngineShared& engine, float masker_freq, float masker_db, float probe_freq,
                       float probe_db, uint32_t duration_ms) {
  start_tone(engine, 10.0f, duration_ms, [&](ToneSpec& t, float rate) {
    t.freq_hz = probe_freq;
    // A probe at −90 dB or less gets an exact 0, whereas the masker is clamped to −90 dB and keeps
    // a small amplitude.
    t.amplitude = probe_db <= -90.0f ? 0.0f : clamp01(db_to_linear(std::min(probe_db, 0.0f)));
    t.second_freq_hz = masker_freq;
    t.second_amplitude = clamp01(db_to_linear(std::clamp(masker_db, -90.0f, 0.0f)));
    t.warble_depth = 0.05f;
    t.warble_rate_hz = 5.5f;
    pulse(t, rate, 390.0f, 0.5897436f);  // 230 of 390 ms on
  });
}

void stop_tone(EngineShared& engine) {
  // The queues' storage is freed after the lock is released.
  PlaybackQueue left, right;
  {
    std::lock_guard lock(engine.mutex);
    EngineState& s = engine.state;
    if (s.mode != EngineMode::Tone && s.mode != EngineMode::Playback) return;
    s.mode = EngineMode::Idle;
    std::swap(left, s.playback_l);
    std::swap(right, s.playback_r);
  }
}

// Changes only the two gains of the current spec; the next start writes the whole spec and so
// replaces them.
void set_tone_balance(EngineShared& engine, float balance_db) {
  const auto [left, right] = balance_gains(balance_db);
  std::lock_guard lock(engine.mutex);
  engine.state.tone.gain_l = left;
  engine.state.tone.gain_r = right;
}

}  // namespace ondara
