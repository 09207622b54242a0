#pragma once
// The room commands' work on the engine state: replacing the room, one
// surface's material and the reverb amount. Each takes the engine mutex
// itself for its whole update or read.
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
void set_reverb_amount(EngineShared& engine, float amount);
float reverb_amount(EngineShared& engine);

// The mixer's layout, room size and occluders follow the room (engine
// mutex held).
void fit_mixer_to_room(SpatialState& s);

}  // namespace ondara
