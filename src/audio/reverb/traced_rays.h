#pragma once
// Rays for drawing in the room views: 40 rays from each speaker position, up
// to six hits each, recorded as polylines with the energy left after every
// hit. Deterministic: each speaker's generator is seeded from its id.
#include <cstdint>
#include <span>
#include <string>

#include "audio/reverb/room_surfaces.h"

namespace ondara {

inline constexpr size_t kMostTracedSpeakers = 64;

struct SpeakerPosition {
  uint32_t id = 0;
  float x = 0, y = 0, z = 0;
};

// The rays as a JSON array: [{"source":3,"objects":0,"pts":[[x,y,z],…],
// "energy":[1.000,…]},…], coordinates with two decimals, energies with three.
std::string traced_rays_json(const TraceRoom& room, std::span<const SpeakerPosition> speakers);

}  // namespace ondara
