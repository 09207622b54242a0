#pragma once
// The room's read-only answers: its reverberation summary and the early
// reflection paths being rendered, as JSON text without spaces.
#include <span>
#include <string>

#include "audio/spatial/early_reflections.h"
#include "audio/spatial/virtual_room.h"

namespace ondara {

// Sabine's RT60 of the room, clamped to 0.05 … 20 s (10 s when nothing
// absorbs): {"rt60":0.847,"reflection_count":48}.
double room_rt60(const VirtualRoom& room);
std::string room_acoustics_json(const VirtualRoom& room, size_t path_count);

// [{"delay_ms":9.875,"gain":0.7071,"azimuth":-153.43,"elevation":-8.48,
//   "bounce_count":0,"source":0,"image":[1.500,1.000,1.200],
//   "occlusion":[1.000,1.000,1.000]},…]
std::string reflection_paths_json(std::span<const ReflectionPath> paths, float sample_rate);

}  // namespace ondara
