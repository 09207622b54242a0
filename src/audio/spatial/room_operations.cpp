/*
 * Applies room commands to the shared spatial state and answers queries about it. A refused
 * command leaves that state as it was. Accepted changes reach, as needed, the derived reverb
 * parameters, the early reflections (rebuilt at once or flagged through force_rebuild) and the
 * room worker, whose scene carries geometry only when the room itself changed.
 */
#include "audio/spatial/room_operations.h"

#include "audio/spatial/room_queries.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

namespace ondara {
namespace {

// Sizes within their bounds, positions within +-1e6 m.
void clamp_room(VirtualRoom& room) {
  clamp_room_dimensions(room);
  room.listener = clamp_pose(room.listener);
  for (RoomSource& s : room.sources) {
    s.x = clamp_coordinate(s.x);
    s.y = clamp_coordinate(s.y);
    s.z = clamp_coordinate(s.z);
  }
}

}  // namespace

// The shorter floor side sets both layout figures: 20 m gives 2.5 and 9.2, while 6 m gives 0.75,
// raised to 1.0, and 2.76. It reads the room and listener stored in `s`, so it must run after they
// are replaced.
void fit_mixer_to_room(SpatialState& s) {
  const VirtualRoom& room = s.room.room;
  ObjectMixer& m = s.objects;
  const float shorter = std::min(room.width, room.length);
  set_layout_scale(m, s.listener.listener, std::clamp(0.125f * shorter, 1.0f, 6.0f),
                   std::clamp(0.46f * shorter, 1.2f, 28.0f));
  m.room_width = std::max(1.0f, room.width);
  m.room_length = std::max(1.0f, room.length);
  m.room_height = std::max(1.0f, room.height);
  m.boxes.clear();
  for (const RoomObject& o : room.objects)
    if (m.boxes.size() < kMaxRoomObjects) m.boxes.push_back(object_box(o));
}

// Parsing and checks work on a local copy before locking, so the mutex is not held while the JSON
// is read.
Result<void> set_virtual_room(EngineShared& engine, std::string_view room_json) {
  Result<VirtualRoom> parsed = parse_virtual_room(room_json);
  if (!parsed) return make_error("invalid room JSON: " + parsed.error_text());
  VirtualRoom room = std::move(*parsed);
  // Written as !(x > 0) so that NaN is refused too.
  if (!(room.width > 0.0f) || !(room.length > 0.0f) || !(room.height > 0.0f))
    return make_error("room dimensions must be positive");
  if (auto limits = check_room_limits(room); !limits) return limits;
  clamp_room(room);
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  ListenerState& l = s.listener;
  // Position and target agree, so no glide is left over. This comes before send_room_scene, which
  // builds the geometry from l.listener, and before the swap, after which `room` holds the old
  // room.
  l.listener = l.target = room.listener;
  s.room.last_build_listener = {room.listener.x, room.listener.y};
  // Dropped so that a target meant for the old room cannot pull a new source with the same id.
  s.room.source_targets.clear();
  std::swap(s.room.room, room);  // the old room is freed after unlocking
  update_reverb_params(s.room);
  l.force_rebuild = true;
  send_room_scene(s.room, l, true);
  fit_mixer_to_room(s);
  return {};
}

Result<void> set_room_material(EngineShared& engine, std::string_view surface,
                               std::string_view material) {
  const auto m = room_material_from_name(material);
  if (!m) return make_error("unknown material '" + std::string(material) + "'");
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  RoomMaterials& a = s.room.room.absorption;
  // An unknown surface returns before anything is written or rebuilt.
  if (surface == "walls") a.walls = *m;
  else if (surface == "floor") a.floor = *m;
  else if (surface == "ceiling") a.ceiling = *m;
  else return make_error("unknown surface '" + std::string(surface) + "'");
  rebuild_early_reflections(s);
  update_reverb_params(s.room);
  send_room_scene(s.room, s.listener, true);
  return {};
}

void set_reverb_amount(EngineShared& engine, float amount) {
  // std::clamp would let NaN through, so it becomes 0. An amount of 0.5 reaches the worker as a
  // wet level of 0.25.
  const float a = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  s.room.reverb_amount = a;
  update_reverb_params(s.room);
  send_room_scene(s.room, s.listener, false);
}

namespace {

// The target of `id` becomes (x, y, z), appended when it has none.
Result<void> set_target(RoomState& r, uint32_t id, float x, float y, float z) {
  for (SourceTarget& t : r.source_targets) {
    if (t.id != id) continue;
    t = {id, x, y, z};
    return {};
  }
  // RoomState's constructor reserved this many entries, so the push below does not reallocate.
  if (r.source_targets.size() >= kMaxSourceTargets)
    return make_error("at most " + std::to_string(kMaxSourceTargets) + " source targets");
  r.source_targets.push_back({id, x, y, z});
  return {};
}

// Tells in advance whether set_target would succeed: a full list still accepts an id it already
// holds, because that entry is overwritten.
bool target_fits(const RoomState& r, uint32_t id) {
  if (r.source_targets.size() < kMaxSourceTargets) return true;
  return std::any_of(r.source_targets.begin(), r.source_targets.end(),
                     [id](const SourceTarget& t) { return t.id == id; });
}

}  // namespace

Result<void> set_source_position(EngineShared& engine, uint32_t id, float x, float y, float z) {
  x = clamp_coordinate(x), y = clamp_coordinate(y), z = clamp_coordinate(z);
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  // Checked before the source moves, so that a refusal cannot leave it moved without its target.
  if (!target_fits(s.room, id))
    return make_error("at most " + std::to_string(kMaxSourceTargets) + " source targets");
  for (RoomSource& src : s.room.room.sources) {
    if (src.id != id) continue;
    src.x = x, src.y = y, src.z = z;
    s.listener.force_rebuild = true;
    break;
  }
  // Overwrites any earlier target with the new position. An id that no source in the room has
  // still gets an entry.
  return set_target(s.room, id, x, y, z);
}

Result<void> set_source_target_position(EngineShared& engine, uint32_t id, float x, float y, float z) {
  x = clamp_coordinate(x), y = clamp_coordinate(y), z = clamp_coordinate(z);
  std::lock_guard lock(engine.mutex);
  return set_target(engine.state.spatial.room, id, x, y, z);
}

std::string room_acoustics_json(EngineShared& engine) {
  VirtualRoom room;
  size_t count = 0;
  {
    std::lock_guard lock(engine.mutex);
    const SpatialState& s = engine.state.spatial;
    room.width = s.room.room.width;
    room.length = s.room.room.length;
    room.height = s.room.room.height;
    room.absorption = s.room.room.absorption;
    count = s.reflections.paths.size();
  }
  return room_acoustics_json(room, count);
}

std::string reflection_paths_json(EngineShared& engine) {
  std::vector<ReflectionPath> paths;
  float rate = 0.0f;
  {
    std::lock_guard lock(engine.mutex);
    // Paths and rate are copied under one lock, so the delays are converted with the rate stored
    // beside them.
    paths = engine.state.spatial.reflections.paths;
    rate = engine.state.spatial.room.sample_rate;
  }
  return reflection_paths_json(paths, rate);
}

float reverb_amount(EngineShared& engine) {
  std::lock_guard lock(engine.mutex);
  return engine.state.spatial.room.reverb_amount;
}

}  // namespace ondara
