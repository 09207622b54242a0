#include "audio/engine/level_snapshot.h"

#include <algorithm>
#include <charconv>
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

// Amplitude of one frequency over the snapshot's mono samples (Goertzel).
float band_amplitude(const float* x, size_t n, float frequency, float rate) {
  const float c = 2.0f * std::cos(2.0f * std::numbers::pi_v<float> * frequency / rate);
  float s1 = 0.0f, s2 = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    const float s0 = x[k] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const float p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return std::sqrt(std::max(p, 0.0f)) / static_cast<float>(n);
}

void publish(EngineState& s, float rate) {
  AudioLevels& lv = s.levels;
  const size_t n = s.snap_count;
  for (size_t b = 0; b < kLevelBands; ++b) {
    lv.bands[b] =
        n > 0 ? meter_position(band_amplitude(s.snap_buffer.data(), n, kBands[b].frequency, rate),
                               kBands[b].weight_db)
              : 0.0f;
  }
  const float frames = static_cast<float>(s.snap_frames);
  lv.rms_l = meter_position(std::sqrt(s.snap_sumsq[0] / frames), 0.0f);
  lv.rms_r = meter_position(std::sqrt(s.snap_sumsq[1] / frames), 0.0f);
  lv.proc_load = s.proc_load;
  lv.limiter_gr_db = s.limiter_gr_db;
  lv.guard_cut_db = s.guard_cut_db;
  s.snap_frames = 0;
  s.snap_count = 0;
  s.snap_sumsq = {0.0f, 0.0f};
}

void append_number(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  const std::string_view text(digits, static_cast<size_t>(end - digits));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <size_t N>
void append_array(std::string& out, const std::array<float, N>& values) {
  out += '[';
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    append_number(out, values[i]);
  }
  out += ']';
}

void append_member(std::string& out, std::string_view key, float v) {
  out += ",\"";
  out += key;
  out += "\":";
  append_number(out, v);
}

}  // namespace

void feed_level_snapshot(EngineState& s, float left, float right, float rate) {
  const float g = std::clamp(s.volume * s.boost, 0.05f, 4.0f);
  const float l = left / g;
  const float r = right / g;
  s.snap_sumsq[0] += l * l;
  s.snap_sumsq[1] += r * r;
  if (s.snap_count < kSnapshotFrames) s.snap_buffer[s.snap_count++] = (l + r) / 2.0f;
  if (++s.snap_frames >= kSnapshotFrames) publish(s, rate);
}

void write_stage_band_array(std::string& out, bool first, std::string_view key,
                            const std::array<float, kStageBands>& values) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
  append_array(out, values);
}

void write_level_snapshot(const AudioLevels& lv, std::string& out) {
  out += "{\"rms_l\":";
  append_number(out, lv.rms_l);
  append_member(out, "rms_r", lv.rms_r);
  out += ",\"bands\":";
  append_array(out, lv.bands);
  append_member(out, "proc_load", lv.proc_load);
  append_member(out, "limiter_gr_db", lv.limiter_gr_db);
  append_member(out, "guard_cut_db", lv.guard_cut_db);
  out += lv.stage_on ? ",\"stage_on\":true" : ",\"stage_on\":false";
  write_stage_band_array(out, false, "stage_gain_db", lv.stage_gain_db);
  write_stage_band_array(out, false, "stage_level_db", lv.stage_level_db);
  out += '}';
}

}  // namespace ondara
