#pragma once
// Loudness compensation: from the listener's equal-loudness points, EQ bands
// whose gains grow as the listening level falls below the reference level.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/reader.h"
#include "util/result.h"

namespace ondara {

struct EqualLoudnessPoint {
  float freq = 0.0f;            // Hz
  float equal_level_db = 0.0f;  // level at which a tone at freq sounded as loud as the reference
};

struct LoudnessBand {
  float freq = 0.0f;
  float gain_db = 0.0f;  // to the nearest 0.1 dB, ties away from zero
  float q = 1.0f;
};

// Bands in the order of the points: none at or above the reference level, and
// none for points whose gain stays under 0.3 dB; gains within ±6 dB.
std::vector<LoudnessBand> compute_loudness_compensation(std::span<const EqualLoudnessPoint> points,
                                                        float listening_level_db,
                                                        float reference_level_db);

// An object {freq, equal_level_db} or an array [freq, equal_level_db].
bool json_read(JsonReader& r, EqualLoudnessPoint& out);
Result<std::vector<EqualLoudnessPoint>> parse_equal_loudness_points(std::string_view text);

// Compact JSON: [{"freq":…,"gain_db":…,"q":…},…], numbers as 32-bit floats.
std::string loudness_bands_json(std::span<const LoudnessBand> bands);

}  // namespace ondara
