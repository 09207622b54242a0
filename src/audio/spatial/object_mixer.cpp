/*
 * Keeps each source's place in two forms, a direction with distance around the listener and a
 * point in the room, and rewrites both on every move. The point is what survives a listener
 * change, while the base distance remembers the distance before layout scale and room limit, so a
 * later rescale starts from it. The rest lists the sources as JSON and resets rendering state for
 * a new sample rate.
 */
#include "audio/spatial/object_mixer.h"

#include <algorithm>
#include <cmath>

#include "util/format.h"
#include "util/json/writer.h"

namespace ondara {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Callers apply this after their 0.5 m floor, so the limit has the last word: with the default 3 m
// limit, a base distance of 2 m at scale 2 ends at 3 m, not 4 m.
float effective_limit(const ObjectMixer& m) { return std::min(m.room_limit, 28.0f); }

}  // namespace

ObjectMixer::ObjectMixer() {
  sources.reserve(kMaxMixerSources);
  boxes.reserve(kMaxRoomObjects);
}

std::optional<uint32_t> add_source(ObjectMixer& m, std::string name, SourceType type,
                                   ChannelRole role, std::optional<uint32_t> layer_id) {
  // Tested before an id is taken, so a refused source uses none up.
  if (m.sources.size() >= kMaxMixerSources) return std::nullopt;
  auto s = std::make_unique<MixerSource>();
  s->id = m.next_id++;
  const float d = std::min(effective_limit(m), std::max(0.5f, 2.0f * m.layout_scale));
  s->distance = d;
  const auto p = place_from_direction(m.listener, 0.0f, 0.0f, d);
  s->world_x = p[0];
  s->world_y = p[1];
  s->world_z = p[2];
  s->name = std::move(name);
  s->type = type;
  s->role = role;
  s->layer_id = layer_id;
  s->eq = SourceEq(m.sample_rate);
  // Read before the push, because the move leaves s null.
  const uint32_t id = s->id;
  m.sources.push_back(std::move(s));
  return id;
}

MixerSource* find_source(ObjectMixer& m, uint32_t id) {
  for (auto& s : m.sources)
    if (s->id == id) return s.get();
  return nullptr;
}

void delete_source(ObjectMixer& m, uint32_t id, std::vector<std::unique_ptr<MixerSource>>& released) {
  for (auto it = m.sources.begin(); it != m.sources.end();) {
    if ((*it)->id == id) {
      released.push_back(std::move(*it));
      // erase returns the next element, so the iterator must not also advance here.
      it = m.sources.erase(it);
    } else {
      ++it;
    }
  }
}

void set_source_3d_position(ObjectMixer& m, uint32_t id, float azimuth, float elevation,
                            float distance) {
  MixerSource* s = find_source(m, id);
  if (!s) return;
  // The finite check comes first because std::clamp passes NaN through.
  const float az = std::clamp(finite_or(azimuth, 0.0f), -180.0f, 180.0f);
  const float el = std::clamp(finite_or(elevation, 0.0f), -90.0f, 90.0f);
  const float b = std::clamp(finite_or(distance, 2.0f), 0.5f, 30.0f);
  const float d = std::min(effective_limit(m), std::max(0.5f, m.layout_scale * b));
  // Stored before scale and limit: 5 m under a 3 m limit plays at 3 m, and comes back to 5 m once
  // the limit allows it.
  s->base_distance = b;
  s->azimuth = az;
  s->elevation = el;
  s->distance = d;
  const auto p = place_from_direction(m.listener, az, el, d);
  s->world_x = p[0];
  s->world_y = p[1];
  s->world_z = p[2];
}

void set_source_world_position(ObjectMixer& m, uint32_t id, float x, float y, float z) {
  MixerSource* s = find_source(m, id);
  if (!s) return;
  s->world_x = clamp_coordinate(x);
  s->world_y = clamp_coordinate(y);
  s->world_z = clamp_coordinate(z);
  const Direction d = direction_from_position(m.listener, s->world_x, s->world_y, s->world_z);
  s->azimuth = d.azimuth;
  s->elevation = d.elevation;
  s->distance = std::clamp(d.distance, 0.3f, 30.0f);
  // Undoes the scale that set_layout_scale will multiply in again: 6 m at scale 2 is kept as 3 m.
  s->base_distance = s->distance / std::max(m.layout_scale, 0.01f);
}

void set_layout_scale(ObjectMixer& m, const ListenerPose& listener, float scale, float limit) {
  m.layout_scale = std::max(finite_or(scale, 1.0f), 0.1f);
  m.room_limit = std::max(finite_or(limit, 3.0f), 0.5f);
  for (auto& s : m.sources) {
    // The direction is taken from the old listener pose and replayed around the new one, so
    // sources move along with the listener.
    const Direction dir = direction_from_position(m.listener, s->world_x, s->world_y, s->world_z);
    const float d = std::min(effective_limit(m), std::max(0.5f, s->base_distance * m.layout_scale));
    s->azimuth = dir.azimuth;
    s->elevation = dir.elevation;
    s->distance = d;
    const auto p = place_from_direction(listener, dir.azimuth, dir.elevation, d);
    s->world_x = p[0];
    s->world_y = p[1];
    s->world_z = p[2];
  }
  // Assigned last, since the loop still needs the old pose.
  m.listener = listener;
}

std::string all_sources_json(const ObjectMixer& m) {
  std::string out = "[";
  for (size_t i = 0; i < m.sources.size(); ++i) {
    const MixerSource& s = *m.sources[i];
    if (i) out += ",";
    out += "{\"id\":" + std::to_string(s.id) + ",\"name\":";
    json_append_string(out, s.name);
    out += ",\"type\":\"" + std::string(source_type_name(s.type)) + "\"";
    out += ",\"azimuth\":" + format_fixed(s.azimuth, 1);
    out += ",\"elevation\":" + format_fixed(s.elevation, 1);
    out += ",\"distance\":" + format_fixed(s.distance, 2);
    out += ",\"base_distance\":" + format_fixed(s.base_distance, 3);
    out += ",\"world_x\":" + format_fixed(s.world_x, 3);
    out += ",\"world_y\":" + format_fixed(s.world_y, 3);
    out += ",\"world_z\":" + format_fixed(s.world_z, 3);
    out += ",\"gain\":" + format_fixed(s.gain, 3);
    out += ",\"directivity\":\"";
    switch (s.directivity.kind) {
      case Directivity::Kind::Omni: out += "omni"; break;
      case Directivity::Kind::Cardioid: out += "cardioid:" + format_fixed(s.directivity.facing, 1); break;
      case Directivity::Kind::Hypercardioid:
        out += "hypercardioid:" + format_fixed(s.directivity.facing, 1);
        break;
    }
    out += "\",\"muted\":";
    out += s.muted ? "true" : "false";
    out += ",\"solo\":";
    out += s.solo ? "true" : "false";
    out += ",\"role\":\"" + std::string(channel_role_name(s.role)) + "\"}";
  }
  return out + "]";
}

void prepare_object_mixer(ObjectMixer& m, float rate) {
  m.sample_rate = rate;
  // A correlation window of 20 ms, at least 128 samples: 882 at 44100 Hz. The smoothed correlation
  // itself carries over the rate change.
  m.corr_block = std::max<uint64_t>(128, static_cast<uint64_t>(std::floor(0.02 * rate)));
  m.corr_count = 0;
  m.corr_sum_ll = m.corr_sum_rr = m.corr_sum_lr = 0.0f;
  m.centre_state.clear();
  for (auto& s : m.sources) {
    // The delay lines and filters hold samples of the old rate.
    s->render.clear();
    s->eq.set_rate(rate);
  }
}

}  // namespace ondara
