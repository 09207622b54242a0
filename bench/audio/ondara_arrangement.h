// "The Ondara" arrangement for the benchmarks: 13 mixer objects around the
// listener, 4 of them overhead.
#pragma once

#include <cstdint>

#include "audio/spatial/mixer_operations.h"

namespace ondara {

// Creates one mono source per table row and places it at the row's azimuth and elevation in
// degrees, all at the same distance. Negative azimuths carry the left-hand roles, and several rows
// share a role. The reflection benchmark checks for exactly 13 objects, so change the table and
// that check together.
inline void add_ondara_arrangement(EngineShared& engine, float distance) {
  struct Speaker {
    const char* role;
    float azimuth, elevation;
  };
  const Speaker speakers[] = {{"center", 0, 0},       {"direct_l", -30, 0},  {"direct_r", 30, 0},
                              {"ambient_l", -60, 0},  {"ambient_r", 60, 0},  {"ambient_l", -90, 0},
                              {"ambient_r", 90, 0},   {"ambient_l", -135, 0}, {"ambient_r", 135, 0},
                              {"height_l", -45, 45},  {"height_r", 45, 45},  {"ambient_l", -135, 45},
                              {"ambient_r", 135, 45}};
  for (const Speaker& sp : speakers) {
    const uint32_t id = *create_audio_source(engine, "s", "mono", sp.role);
    set_source_3d_position(engine, id, sp.azimuth, sp.elevation, distance);
  }
}

}  // namespace ondara
