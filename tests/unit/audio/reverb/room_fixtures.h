#pragma once
// Rooms for the tracer and synthesis tests.
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "audio/reverb/ir_synthesis.h"
#include "audio/spatial/hrtf_set.h"
#include "audio/spatial/room_scene.h"

namespace ondara::test {

// One material on every face, listener at the centre at 1.7 m, one source at
// (0.3 W, 0.2 L, 1.2).
inline RoomGeometry uniform_room(float w, float l, float h, RoomMaterial material) {
  RoomGeometry room;
  room.width = w, room.length = l, room.height = h;
  room.listener = {w / 2, l / 2, 1.7f, 0.0f};
  room.face_materials.fill(material);
  room.source_points[0] = {0.3f * w, 0.2f * l, 1.2f, 1.0f};
  room.source_count = 1;
  return room;
}

// The room the engine starts with: 6 × 8 × 3 m, plaster walls and ceiling,
// carpet floor, two sources in front of the listener.
inline RoomGeometry initial_room() {
  RoomGeometry room = uniform_room(6, 8, 3, RoomMaterial::Plaster);
  room.listener = {3, 4, 1.7f, 0.0f};
  room.face_materials[4] = RoomMaterial::Carpet;
  room.source_points[0] = {1.5f, 1.0f, 1.2f, 1.0f};
  room.source_points[1] = {4.5f, 1.0f, 1.2f, 1.0f};
  room.source_count = 2;
  return room;
}

inline void add_box(RoomGeometry& room, std::array<float, 3> min, std::array<float, 3> max,
                    RoomMaterial material) {
  room.box_list[room.box_count++] = {min, max, material};
}

// A stand-in HRTF set: the ten synthesis directions, each a pair of unit
// impulses delayed by `delay` samples.
inline HrtfSetHandle impulse_hrtf(size_t delay = 0) {
  const std::array<std::array<float, 3>, 10> dirs = {{{0, 1, 0}, {0.7071f, 0.7071f, 0},
                                                      {1, 0, 0}, {0.7071f, -0.7071f, 0},
                                                      {0, -1, 0}, {-0.7071f, -0.7071f, 0},
                                                      {-1, 0, 0}, {-0.7071f, 0.7071f, 0},
                                                      {0, 0, 1}, {0, 0, -1}}};
  auto set = std::make_shared<HrtfSet>();
  HrtfDirection direction;
  direction.left_ir[delay] = direction.right_ir[delay] = 1.0f;
  for (size_t k = 0; k < kHrtfFftSize; ++k)
    direction.left_spectrum[k] = direction.right_spectrum[k] =
        std::polar(1.0f, float(-2.0 * std::numbers::pi * double(k * delay) / 512.0));
  for (const auto& d : dirs) {
    direction.x = d[0], direction.y = d[1], direction.z = d[2];
    set->directions.push_back(direction);
  }
  return set;
}

}  // namespace ondara::test
