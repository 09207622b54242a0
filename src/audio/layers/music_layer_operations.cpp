/*
 * Brings the separator's layers, the mixer's sources and the entry list that links them into line
 * with a requested set of keys. The three are changed together under the engine mutex, so each
 * entry keeps pointing at a matching layer and source. An update parses first, checks capacity
 * second, and only then drops, creates or adjusts, which is why a failure leaves everything as it
 * was.
 */
#include "audio/layers/music_layer_operations.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "audio/layers/music_layer_input.h"
#include "util/json/writer.h"

namespace ondara {
namespace {

using ReleasedSources = std::vector<std::unique_ptr<MixerSource>>;

// Leaves the entry itself in the list, because the caller is still iterating over it and erases it
// afterwards.
void drop_entry(SpatialState& s, const MusicLayerEntry& entry, ReleasedSources& released) {
  delete_source(s.objects, entry.source_id, released);
  s.music.separator.remove_layer(entry.layer_id);
}

bool holds(const std::vector<MusicLayerEntry>& entries, std::string_view key) {
  return std::any_of(entries.begin(), entries.end(),
                     [key](const MusicLayerEntry& e) { return e.key == key; });
}

// Mixer sources left once the vanished keys' sources go, plus one per new key.
size_t sources_after(const SpatialState& s, const std::set<std::string_view>& keys) {
  // With 30 sources, one vanished key and three new ones the result is 30 - 1 + 3 = 32, which
  // still fits. An entry whose source is already gone subtracts nothing.
  size_t count = s.objects.sources.size();
  for (const MusicLayerEntry& e : s.music.entries) {
    if (keys.count(e.key)) continue;
    count -= static_cast<size_t>(std::count_if(
        s.objects.sources.begin(), s.objects.sources.end(),
        [&e](const std::unique_ptr<MixerSource>& src) { return src->id == e.source_id; }));
  }
  for (std::string_view key : keys) count += holds(s.music.entries, key) ? 0 : 1;
  return count;
}

uint32_t create_layer(SpatialState& s, const MusicLayerInput& in) {
  // The separator layer stays at gain 1 and the requested gain goes on the mixer source, so later
  // gain changes need only touch the source.
  const uint32_t layer_id = s.music.separator.add_layer(in.low_hz, in.high_hz, 1.0f, in.transient,
                                                        music_layer_channel(in.mode));
  // Capacity was checked before anything changed.
  const uint32_t source_id =
      *add_source(s.objects, in.name, SourceType::Mono, ChannelRole::Auto, layer_id);
  set_source_3d_position(s.objects, source_id, in.azimuth, in.elevation, in.distance);
  find_source(s.objects, source_id)->gain = std::clamp(in.gain, 0.0f, 2.0f);
  s.music.entries.push_back({in.key, layer_id, source_id});
  return source_id;
}

std::string ids_json(const std::map<std::string, uint32_t>& ids) {
  JsonOut out;
  out.begin_object();
  for (const auto& [key, id] : ids) {
    out.key(key);
    out.u64(id);
  }
  out.end_object();
  return std::move(out.text);
}

}  // namespace

Result<std::string> apply_music_layers(EngineShared& engine, std::string_view layers_json) {
  auto parsed = parse_music_layers(layers_json);
  if (!parsed) return parsed.error();
  const std::vector<MusicLayerInput>& inputs = *parsed;
  // These views refer to strings owned by parsed, which outlives the set.
  std::set<std::string_view> keys;
  for (const MusicLayerInput& in : inputs) keys.insert(in.key);

  // Declared before the lock guard because locals are destroyed in reverse order: the guard
  // unlocks first, then the sources are freed.
  ReleasedSources released;  // freed after the mutex is released
  std::map<std::string, uint32_t> ids;
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  if (sources_after(s, keys) > kMaxMixerSources) return make_error("at most 32 mixer sources");

  std::vector<MusicLayerEntry>& entries = s.music.entries;
  for (const MusicLayerEntry& e : entries)
    if (!keys.count(e.key)) drop_entry(s, e, released);
  std::erase_if(entries, [&keys](const MusicLayerEntry& e) { return !keys.count(e.key); });

  for (const MusicLayerInput& in : inputs) {
    // The search sees entries added earlier in this loop, so a repeated new key creates one layer
    // and the later record just sets the gain. That matches the capacity check, which counts
    // distinct keys.
    auto kept = std::find_if(entries.begin(), entries.end(),
                             [&in](const MusicLayerEntry& e) { return e.key == in.key; });
    if (kept == entries.end()) {
      ids[in.key] = create_layer(s, in);
      continue;
    }
    // The source may no longer exist; the gain is then skipped, but its id is still reported.
    if (MixerSource* source = find_source(s.objects, kept->source_id))
      source->gain = std::clamp(in.gain, 0.0f, 2.0f);
    ids[in.key] = kept->source_id;
  }
  return ids_json(ids);
}

void clear_music_layers(EngineShared& engine) {
  ReleasedSources released;
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  for (const MusicLayerEntry& e : s.music.entries) delete_source(s.objects, e.source_id, released);
  s.music.separator.clear_layers();
  s.music.entries.clear();
}

}  // namespace ondara
