#pragma once
// The room commands' work on the engine state: replacing the room, one
// surface's material and the reverb amount. Each takes the engine mutex
// itself for its whole update or read.
#include <string>
#include <string_view>

#include "audio/engine/engine_state.h"
#include "util/result.h"

namespace ondara {

// "invalid room JSON: …", "room dimensions must be positive", or the room's
// limits; nothing changes on failure.
Result<void> set_virtual_room(EngineShared& engine, std::string_view room_json);
// "unknown material '…'" (checked first), "unknown surface '…'".
Result<void> set_room_material(EngineShared& engine, std::string_view surface,
                               std::string_view material);
// A room source jumps (the next block rebuilds its reflections) and keeps
// gliding to nowhere else; a target makes it glide. "at most 64 source
// targets" when a new id finds the list full.
Result<void> set_source_position(EngineShared& engine, uint32_t id, float x, float y, float z);
Result<void> set_source_target_position(EngineShared& engine, uint32_t id, float x, float y, float z);
void set_reverb_amount(EngineShared& engine, float amount);
float reverb_amount(EngineShared& engine);

// The room queries' answers, copied under the mutex and written after it.
std::string room_acoustics_json(EngineShared& engine);
std::string reflection_paths_json(EngineShared& engine);

// The mixer's layout, room size and occluders follow the room (engine
// mutex held).
void fit_mixer_to_room(SpatialState& s);

}  // namespace ondara
