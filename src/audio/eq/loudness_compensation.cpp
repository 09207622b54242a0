/*
 * Turns each equal-loudness point's distance from the reference level into an EQ gain, scaled by
 * how far listening sits below that reference. It also reads the points from JSON and writes the
 * resulting bands back out.
 */
#include "audio/eq/loudness_compensation.h"

#include <algorithm>
#include <cmath>

#include "util/json/writer.h"

namespace ondara {

std::vector<LoudnessBand> compute_loudness_compensation(std::span<const EqualLoudnessPoint> points,
                                                        float listening_level_db,
                                                        float reference_level_db) {
  std::vector<LoudnessBand> bands;
  // Full strength is reached 40 dB below the reference. With reference 80 and listening 60 the
  // weight is 0.5, so a point at 90 dB gets 10 × 0.5 × 0.6 = 3 dB.
  const float weight = std::clamp((reference_level_db - listening_level_db) / 40.0f, 0.0f, 1.0f);
  // Written as a negated comparison so that a NaN weight also returns no bands.
  if (!(weight > 0.001f) || points.empty()) return bands;
  for (const EqualLoudnessPoint& point : points) {
    const float gain =
        std::clamp((point.equal_level_db - reference_level_db) * weight * 0.6f, -6.0f, 6.0f);
    // Tested before rounding: 0.29 dB is dropped, not rounded up to 0.3. NaN gains are dropped
    // too.
    if (!(std::fabs(gain) >= 0.3f)) continue;
    bands.push_back({point.freq, std::round(gain * 10.0f) / 10.0f, 1.0f});
  }
  return bands;
}

bool json_read(JsonReader& r, EqualLoudnessPoint& out) {
  return json_read_record(
      r, "EqualLoudnessPoint",
      {
          {"freq", [&](JsonReader& fr) { return json_read(fr, out.freq); }},
          {"equal_level_db", [&](JsonReader& fr) { return json_read(fr, out.equal_level_db); }},
      });
}

Result<std::vector<EqualLoudnessPoint>> parse_equal_loudness_points(std::string_view text) {
  return json_parse<std::vector<EqualLoudnessPoint>>(text);
}

std::string loudness_bands_json(std::span<const LoudnessBand> bands) {
  JsonOut out;
  out.begin_array();
  for (const LoudnessBand& band : bands) {
    out.begin_object();
    out.key("freq");
    out.f32(band.freq);
    out.key("gain_db");
    out.f32(band.gain_db);
    out.key("q");
    out.f32(band.q);
    out.end_object();
  }
  out.end_array();
  return std::move(out.text);
}

}  // namespace ondara
