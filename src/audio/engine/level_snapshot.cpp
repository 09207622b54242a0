/*
 * Accumulates per-channel square sums and eight Goertzel recursions over the output frames and
 * turns them into meter values. A LevelSnapshotRun copies the sums out of EngineState, frame()
 * advances the copies and finish() stores them back, so frames fed since the last store are lost
 * if finish() is left out. Once enough frames are in, the sums go back to the state, publish()
 * converts them into AudioLevels and zeroes them, and load() picks up the zeros. The JSON writers
 * at the end only read a published AudioLevels.
 */
#include "audio/engine/level_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ondara {
namespace {

struct Band {
  float frequency;
  // Added in dB before the mapping, which shifts the band's visible range: with 40 dB the 16 kHz
  // band leaves 0 at −100 dB and is full at −40 dB.
  float weight_db;
};
constexpr std::array<Band, kLevelBands> kBands{{{60.0f, 0.0f},
                                                {150.0f, 5.0f},
                                                {400.0f, 11.0f},
                                                {1000.0f, 17.0f},
                                                {2500.0f, 23.0f},
                                                {6000.0f, 29.0f},
                                                {12000.0f, 35.0f},
                                                {16000.0f, 40.0f}}};

// Maps a level of −60…0 dB (plus a weight) onto 0…1.
float meter_position(float linear, float weight_db) {
  // The 1e-10 floor (−200 dB) keeps log10 finite on silence. A linear 0.1 without weight is −20 dB
  // and maps to (−20 + 60) / 60 ≈ 0.67.
  return std::clamp((20.0f * std::log10(std::max(linear, 1e-10f)) + weight_db + 60.0f) / 60.0f,
                    0.0f, 1.0f);
}

// 2·cos(ω) of each band at `rate`.
std::array<float, kLevelBands> goertzel_coefficients(float rate) {
  std::array<float, kLevelBands> c{};
  for (size_t b = 0; b < kLevelBands; ++b) {
    // The exact frequency is used, not the nearest whole bin of the snapshot. At 48000 Hz the 1000
    // Hz band gets 2·cos(2π/48) ≈ 1.983.
    c[b] = 2.0f * std::cos(2.0f * std::numbers::pi_v<float> * kBands[b].frequency / rate);
  }
  return c;
}

// Amplitude of each band's frequency over the snapshot's n mono samples.
std::array<float, kLevelBands> band_amplitudes(const EngineState& s, size_t n) {
  std::array<float, kLevelBands> amplitude{};
  for (size_t b = 0; b < kLevelBands; ++b) {
    const float s1 = s.snap_s1[b], s2 = s.snap_s2[b], c = s.snap_coef[b];
    // Squared magnitude from the last two recursion values. Rounding can push it slightly below
    // zero, hence the max before the square root.
    const float p = s1 * s1 + s2 * s2 - c * s1 * s2;
    amplitude[b] = std::sqrt(std::max(p, 0.0f)) / static_cast<float>(n);
  }
  return amplitude;
}

void publish(EngineState& s) {
  AudioLevels& lv = s.levels;
  const size_t n = s.snap_count;
  if (n > 0) {
    const auto amplitude = band_amplitudes(s, n);
    for (size_t b = 0; b < kLevelBands; ++b) {
      lv.bands[b] = meter_position(amplitude[b], kBands[b].weight_db);
    }
  } else {
    lv.bands.fill(0.0f);
  }
  // The RMS divides by all frames, the bands by snap_count, which stops growing at
  // kSnapshotFrames. The caller gets here only after counting a frame, so this is not zero.
  const float frames = static_cast<float>(s.snap_frames);
  lv.rms_l = meter_position(std::sqrt(s.snap_sumsq[0] / frames), 0.0f);
  lv.rms_r = meter_position(std::sqrt(s.snap_sumsq[1] / frames), 0.0f);
  lv.proc_load = s.proc_load;
  lv.limiter_gr_db = s.limiter_gr_db;
  lv.guard_cut_db = s.guard_cut_db;
  lv.stage_on = s.hearing_stage.enabled;
  lv.stage_gain_db = s.hearing_stage.mean_gain_db();
  lv.stage_level_db = s.hearing_stage.band_level_db;
  // Sums and counters must be cleared together: a leftover s1 or s2 would ring on into the next
  // snapshot's bands.
  s.snap_frames = 0;
  s.snap_count = 0;
  s.snap_sumsq = {0.0f, 0.0f};
  s.snap_s1.fill(0.0f);
  s.snap_s2.fill(0.0f);
}

template <size_t N>
void write_array(JsonOut& out, const std::array<float, N>& values) {
  out.begin_array();
  for (float v : values) out.f32(v);
  out.end_array();
}

}  // namespace

LevelSnapshotRun::LevelSnapshotRun(EngineState& s, float rate)
    : state(&s) {
  // Dividing by this gain takes volume and boost back out of the device samples: at g = 0.5 a
  // sample of 0.25 is metered as 0.5. The lower bound avoids a division by zero at volume 0. It is
  // read once, so a run keeps one gain throughout.
  const float g = std::clamp(s.volume * s.boost, 0.05f, 4.0f);
  gain = Float4{g, g, 1.0f, 1.0f};
  // The cosines are cached in the state and recomputed only when the rate differs from the one
  // they were made for.
  if (rate != s.snap_coef_rate) {
    s.snap_coef = goertzel_coefficients(rate);
    s.snap_coef_rate = rate;
  }
  std::memcpy(&coef_lo, s.snap_coef.data(), sizeof coef_lo);
  std::memcpy(&coef_hi, s.snap_coef.data() + 4, sizeof coef_hi);
  load();
}

void LevelSnapshotRun::load() {
  const EngineState& s = *state;
  std::memcpy(&s1_lo, s.snap_s1.data(), sizeof s1_lo);
  std::memcpy(&s1_hi, s.snap_s1.data() + 4, sizeof s1_hi);
  std::memcpy(&s2_lo, s.snap_s2.data(), sizeof s2_lo);
  std::memcpy(&s2_hi, s.snap_s2.data() + 4, sizeof s2_hi);
  sums = Float4{s.snap_sumsq[0], s.snap_sumsq[1], 0.0f, 0.0f};
  count = s.snap_count;
  frames = s.snap_frames;
}

// Stores everything the run changes; gain and coefficients are only read. It does not publish, so
// a partly filled snapshot carries on in the next run.
void LevelSnapshotRun::finish() {
  EngineState& s = *state;
  std::memcpy(s.snap_s1.data(), &s1_lo, sizeof s1_lo);
  std::memcpy(s.snap_s1.data() + 4, &s1_hi, sizeof s1_hi);
  std::memcpy(s.snap_s2.data(), &s2_lo, sizeof s2_lo);
  std::memcpy(s.snap_s2.data() + 4, &s2_hi, sizeof s2_hi);
  s.snap_sumsq = {sums[0], sums[1]};
  s.snap_count = count;
  s.snap_frames = frames;
}

void LevelSnapshotRun::publish_and_restart() {
  // The order matters: publish() reads the state, not the run's copies, and zeroes it afterwards,
  // so load() has to replace the old sums still held here.
  finish();
  publish(*state);
  load();
}

void feed_level_snapshot_frames(EngineState& s, const float* left, const float* right, size_t n,
                                float rate) {
  LevelSnapshotRun run(s, rate);
  // Snapshots may straddle calls: with 512 frames per snapshot, two calls of 300 publish after the
  // 212th frame of the second and carry 88 over.
  for (size_t i = 0; i < n; ++i) run.frame(left[i], right[i]);
  run.finish();
}

void write_stage_band_array(JsonOut& out, std::string_view key,
                            const std::array<float, kStageBands>& values) {
  out.key(key);
  write_array(out, values);
}

void write_level_snapshot(const AudioLevels& lv, JsonOut& out) {
  out.begin_object();
  out.key("rms_l");
  out.f32(lv.rms_l);
  out.key("rms_r");
  out.f32(lv.rms_r);
  out.key("bands");
  write_array(out, lv.bands);
  out.key("proc_load");
  out.f32(lv.proc_load);
  out.key("limiter_gr_db");
  out.f32(lv.limiter_gr_db);
  out.key("guard_cut_db");
  out.f32(lv.guard_cut_db);
  out.key("stage_on");
  out.boolean(lv.stage_on);
  write_stage_band_array(out, "stage_gain_db", lv.stage_gain_db);
  write_stage_band_array(out, "stage_level_db", lv.stage_level_db);
  out.end_object();
}

}  // namespace ondara
