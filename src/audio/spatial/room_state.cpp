/*
 * Derives the reverb parameters from the stored room and packs room and listener into scenes for
 * the worker. The derived values do not refresh themselves: a change of size, materials or
 * sample_rate needs a call to update_reverb_params. send_room_scene reads the state as it stands,
 * so changes must be stored before it is called.
 */
#include "audio/spatial/room_state.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"

namespace ondara {

RoomState::RoomState() {
  source_targets.reserve(kMaxSourceTargets);
  update_reverb_params(*this);
}

void update_reverb_params(RoomState& r) {
  const double w = r.room.width, l = r.room.length, h = r.room.height;
  const MaterialAcoustics& walls = material_acoustics(r.room.absorption.walls);
  const MaterialAcoustics& floor = material_acoustics(r.room.absorption.floor);
  const MaterialAcoustics& ceiling = material_acoustics(r.room.absorption.ceiling);
  const double area = w * l, volume = area * h;
  const double reflect = std::clamp(
      1.0 - (double(walls.broadband_absorption) + floor.broadband_absorption +
             ceiling.broadband_absorption) / 3.0,
      0.0, 1.0);
  // For 6 x 8 x 3 m and a reflect of 0.933 this is 1.144 * 1.104, about 1.26. The minimum of 8
  // keeps the logarithm finite for a zero volume.
  r.side_gain = static_cast<float>(std::clamp(
      (0.2 * (std::log(std::max(volume, 8.0)) - 3.0) + 0.75) * (0.24 * reflect + 0.88), 0.72, 1.65));
  const double wall_area = 2.0 * (w + l) * h;
  const double surface = 2.0 * area + wall_area;
  // Area-weighted mean brightness less 800. In that room, concrete walls, wood floor and plaster
  // ceiling average 6400, so d is 5600 and reverb_brightness about 1.07. The fixed value avoids
  // dividing by a zero surface.
  const double d = surface < 0.000001
                       ? 4200.0
                       : (wall_area * walls.brightness_hz + area * floor.brightness_hz +
                          area * ceiling.brightness_hz) / surface - 800.0;
  r.reverb_brightness = static_cast<float>(0.62 + 0.66 * std::clamp(d / 8200.0, 0.0, 1.0));
  // One-pole coefficient for 2500 Hz, about 0.30 at a rate of 44100.
  const double x = std::clamp(2500.0 / r.sample_rate, 0.0001, 0.45);
  r.reverb_tone_coeff = static_cast<float>(1.0 - std::exp(-2.0 * kPi * x));
}

// Azimuth 0 points along +y and 90 degrees along +x. The inner std::max keeps the upper bound from
// falling below 0.2 in a tiny room, which std::clamp does not allow.
RoomSourcePoint default_room_source(const VirtualRoom& room, const ListenerPose& listener) {
  const double a = listener.azimuth * kDegToRad;
  const float x = static_cast<float>(listener.x + 2.0 * std::sin(a));
  const float y = static_cast<float>(listener.y + 2.0 * std::cos(a));
  return {std::clamp(x, 0.2f, std::max(0.2f, room.width - 0.2f)),
          std::clamp(y, 0.2f, std::max(0.2f, room.length - 0.2f)), listener.z, 1.0f};
}

// Only the counts are reset, so entries past them may be stale; read through sources() and
// boxes().
void build_room_geometry(const RoomState& r, const ListenerPose& listener, RoomGeometry& out) {
  const VirtualRoom& room = r.room;
  out.source_count = 0;
  for (const RoomSource& s : room.sources) {
    if (out.source_count == out.source_points.size()) break;
    out.source_points[out.source_count++] = {s.x, s.y, s.z, s.gain};
  }
  if (out.source_count == 0) out.source_points[out.source_count++] = default_room_source(room, listener);
  out.box_count = 0;
  for (const RoomObject& o : room.objects) {
    if (out.box_count == out.box_list.size()) break;
    out.box_list[out.box_count++] = object_box(o);
  }
  out.width = room.width;
  out.length = room.length;
  out.height = room.height;
  out.listener = listener;
  const RoomMaterials& m = room.absorption;
  out.face_materials = {m.walls, m.walls, m.walls, m.walls, m.floor, m.ceiling};
}

void send_room_scene(RoomState& r, ListenerState& l, bool include_geometry) {
  // Leaves before room_unsent is cleared, so a room held back stays marked as unsent.
  if (r.hold_scenes) return;
  if (include_geometry) r.room_unsent = false;
  RoomScene scene;
  scene.hrtf = r.hrtf;
  scene.sample_rate = r.sample_rate;
  scene.head_yaw = l.scene_yaw;
  const float level = std::clamp(r.reverb_amount, 0.0f, 1.0f);
  scene.wet_level = level * level;
  if (include_geometry) build_room_geometry(r, l.listener, scene.geometry.emplace());
  l.sent_yaw = l.scene_yaw;
  r.scenes->send(scene);
}

}  // namespace ondara
