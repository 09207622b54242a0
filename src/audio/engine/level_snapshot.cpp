#include "audio/engine/level_snapshot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondara {
namespace {

struct Band {
  float frequency;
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
  return std::clamp((20.0f * std::log10(std::max(linear, 1e-10f)) + weight_db + 60.0f) / 60.0f,
                    0.0f, 1.0f);
}

// 2·cos(ω) of each band at `rate`.
std::array<float, kLevelBands> goertzel_coefficients(float rate) {
  std::array<float, kLevelBands> c{};
  for (size_t b = 0; b < kLevelBands; ++b) {
    c[b] = 2.0f * std::cos(2.0f * std::numbers::pi_v<float> * kBands[b].frequency / rate);
  }
  return c;
}

// Amplitude of each band's frequency over the snapshot's n mono samples.
std::array<float, kLevelBands> band_amplitudes(const EngineState& s, size_t n) {
  std::array<float, kLevelBands> amplitude{};
  for (size_t b = 0; b < kLevelBands; ++b) {
    const float s1 = s.snap_s1[b], s2 = s.snap_s2[b], c = s.snap_coef[b];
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
  const float frames = static_cast<float>(s.snap_frames);
  lv.rms_l = meter_position(std::sqrt(s.snap_sumsq[0] / frames), 0.0f);
  lv.rms_r = meter_position(std::sqrt(s.snap_sumsq[1] / frames), 0.0f);
  lv.proc_load = s.proc_load;
  lv.limiter_gr_db = s.limiter_gr_db;
  lv.guard_cut_db = s.guard_cut_db;
  lv.stage_on = s.hearing_stage.enabled;
  lv.stage_gain_db = s.hearing_stage.mean_gain_db();
  lv.stage_level_db = s.hearing_stage.band_level_db;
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

void feed_level_snapshot_frames(EngineState& s, const float* left, const float* right, size_t n,
                                float rate) {
  const float g = std::clamp(s.volume * s.boost, 0.05f, 4.0f);
  if (rate != s.snap_coef_rate) {
    s.snap_coef = goertzel_coefficients(rate);
    s.snap_coef_rate = rate;
  }
  const std::array<float, kLevelBands> c = s.snap_coef;
  size_t done = 0;
  while (done < n) {
    const uint64_t room = s.snap_frames < kSnapshotFrames ? kSnapshotFrames - s.snap_frames : 1;
    const size_t run = std::min<size_t>(n - done, room);
    float sum_l = s.snap_sumsq[0], sum_r = s.snap_sumsq[1];
    uint64_t count = s.snap_count;
    // The eight band recursions run side by side so they vectorise; each
    // band's arithmetic is the same as on its own.
    std::array<float, kLevelBands> s1 = s.snap_s1, s2 = s.snap_s2;
    for (size_t i = done; i < done + run; ++i) {
      const float l = left[i] / g;
      const float r = right[i] / g;
      sum_l += l * l;
      sum_r += r * r;
      if (count < kSnapshotFrames) {
        ++count;
        const float x = (l + r) / 2.0f;
        for (size_t b = 0; b < kLevelBands; ++b) {
          const float s0 = x + c[b] * s1[b] - s2[b];
          s2[b] = s1[b];
          s1[b] = s0;
        }
      }
    }
    s.snap_s1 = s1;
    s.snap_s2 = s2;
    s.snap_sumsq = {sum_l, sum_r};
    s.snap_count = count;
    s.snap_frames += run;
    done += run;
    if (s.snap_frames >= kSnapshotFrames) publish(s);
  }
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
