#pragma once
// The music-layer list that apply_music_layers reads: a JSON array of records
// {key, name, low_hz, high_hz, mode, transient, gain, azimuth, elevation,
// distance}, every member required (or an array of the ten values).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ondara {

inline constexpr size_t kMostMusicLayers = 16;

struct MusicLayerInput {
  std::string key;
  std::string name;
  float low_hz = 0, high_hz = 0;
  std::string mode;
  int8_t transient = 0;
  float gain = 1, azimuth = 0, elevation = 0, distance = 0;
};

// The separator channel of a mode: "sides" → 1 (side signal), "full" → 2,
// anything else → 0 (both 0 and 2 use the mid signal).
uint8_t music_layer_channel(std::string_view mode);

// Reads the list; errors are "invalid music layers JSON: " + the reader's
// message, or "invalid music layers JSON: at most 16 layers" when more than
// 16 distinct keys are given.
Result<std::vector<MusicLayerInput>> parse_music_layers(std::string_view text);

}  // namespace ondara
