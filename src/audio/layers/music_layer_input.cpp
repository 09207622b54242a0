/*
 * Reads the music-layer list and translates its mode names for the separator. json_read ties each
 * member name to its field, and parse_music_layers runs the whole-list parse and then applies the
 * layer limit.
 */
#include "audio/layers/music_layer_input.h"

#include <set>

#include "util/json/reader.h"

namespace ondara {

bool json_read(JsonReader& r, MusicLayerInput& layer) {
  return json_read_record(
      r, "MusicLayerInput",
      {
          {"key", [&](JsonReader& r) { return json_read(r, layer.key); }},
          {"name", [&](JsonReader& r) { return json_read(r, layer.name); }},
          {"low_hz", [&](JsonReader& r) { return json_read(r, layer.low_hz); }},
          {"high_hz", [&](JsonReader& r) { return json_read(r, layer.high_hz); }},
          {"mode", [&](JsonReader& r) { return json_read(r, layer.mode); }},
          {"transient", [&](JsonReader& r) { return json_read(r, layer.transient); }},
          {"gain", [&](JsonReader& r) { return json_read(r, layer.gain); }},
          {"azimuth", [&](JsonReader& r) { return json_read(r, layer.azimuth); }},
          {"elevation", [&](JsonReader& r) { return json_read(r, layer.elevation); }},
          {"distance", [&](JsonReader& r) { return json_read(r, layer.distance); }},
      });
}

uint8_t music_layer_channel(std::string_view mode) {
  // The match is exact, so "Sides" or an unknown mode falls through to 0.
  if (mode == "sides") return 1;
  if (mode == "full") return 2;
  return 0;
}

Result<std::vector<MusicLayerInput>> parse_music_layers(std::string_view text) {
  auto layers = json_parse<std::vector<MusicLayerInput>>(text);
  if (!layers) return make_error("invalid music layers JSON: " + layers.error().text);
  // The views point into the parsed records, which must stay unchanged while the set is in use.
  std::set<std::string_view> keys;
  for (const MusicLayerInput& layer : *layers) keys.insert(layer.key);
  // Seventeen records with two sharing a key count as 16 and pass; the repeated record stays in
  // the returned list.
  if (keys.size() > kMostMusicLayers) return make_error("invalid music layers JSON: at most 16 layers");
  return layers;
}

}  // namespace ondara
