#pragma once
// Rooms for the tracer and synthesis tests.
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "audio/reverb/ir_synthesis.h"
#include "audio/reverb/room_surfaces.h"
#include "audio/spatial/hrtf_set.h"

namespace ondara::test {

inline Surface make_surface(std::array<float, 6> absorption, float scattering) {
  return Surface{absorption, scattering};
}
inline const Surface kWood = make_surface({0.19f, 0.14f, 0.09f, 0.06f, 0.06f, 0.05f}, 0.2f);
inline const Surface kBrick = make_surface({0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f}, 0.25f);
inline const Surface kGlass = make_surface({0.18f, 0.06f, 0.04f, 0.03f, 0.02f, 0.02f}, 0.05f);
inline const Surface kPlaster = make_surface({0.29f, 0.1f, 0.05f, 0.04f, 0.07f, 0.09f}, 0.1f);
inline const Surface kCarpet = make_surface({0.03f, 0.09f, 0.2f, 0.54f, 0.7f, 0.72f}, 0.3f);
inline const Surface kOpen = make_surface({1, 1, 1, 1, 1, 1}, 0.0f);
inline const Surface kFabric = make_surface({0.49f, 0.66f, 0.8f, 0.88f, 0.82f, 0.7f}, 0.5f);
inline const Surface kConcrete = make_surface({0.01f, 0.01f, 0.02f, 0.02f, 0.02f, 0.03f}, 0.1f);

// One material on every face, listener at the centre at 1.7 m, one source at
// (0.3 W, 0.2 L, 1.2).
inline TraceRoom uniform_room(float w, float l, float h, const Surface& surface) {
  TraceRoom room;
  room.width = w, room.length = l, room.height = h;
  room.listener_x = w / 2, room.listener_y = l / 2, room.listener_z = 1.7f;
  room.faces.fill(surface);
  room.sources = {{0.3f * w, 0.2f * l, 1.2f, 1.0f}};
  return room;
}

// The room the engine starts with: 6 × 8 × 3 m, plaster walls and ceiling,
// carpet floor, two sources in front of the listener.
inline TraceRoom initial_room() {
  TraceRoom room;
  room.width = 6, room.length = 8, room.height = 3;
  room.listener_x = 3, room.listener_y = 4, room.listener_z = 1.7f;
  room.faces = {kPlaster, kPlaster, kPlaster, kPlaster, kCarpet, kPlaster};
  room.sources = {{1.5f, 1.0f, 1.2f, 1.0f}, {4.5f, 1.0f, 1.2f, 1.0f}};
  return room;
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
