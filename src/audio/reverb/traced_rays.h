#pragma once
// Rays for drawing in the room views: 40 rays from each speaker position, up
// to six hits each, recorded as polylines with the energy left after every
// hit. Deterministic: each speaker's generator is seeded from its id.
#include <cstdint>
#include <span>
#include <string>

#include "audio/spatial/room_scene.h"
#include "audio/spatial/virtual_room.h"

namespace ondara {

struct EngineShared;

inline constexpr size_t kMostTracedSpeakers = 64;

// The rays as a JSON array: [{"source":3,"objects":0,"pts":[[x,y,z],…],
// "energy":[1.000,…]},…], coordinates with two decimals, energies with three.
std::string traced_rays_json(const RoomGeometry& room, std::span<const SpeakerAt> speakers);

// The same for the engine's current room; the engine mutex is held only to
// copy the room, not while tracing.
std::string traced_rays_json(EngineShared& engine, std::span<const SpeakerAt> speakers);

}  // namespace ondara
