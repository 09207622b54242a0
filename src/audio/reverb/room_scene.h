#pragma once
// One request to the room worker: optionally a new room to trace, and always
// the HRTF set, rate, head yaw and wet level to synthesise with.
#include <memory>
#include <optional>
#include <vector>

#include "audio/reverb/ir_synthesis.h"
#include "audio/reverb/room_surfaces.h"

namespace ondara {

struct RoomWork {
  std::optional<TraceRoom> geometry;  // absent: the room is unchanged
  HrtfSetHandle hrtf;  // none: a silent response
  SynthesisParams params;
};

// Folds a newer request into a pending one: a newer room (or a pending one
// without a room) replaces it whole; otherwise the pending room stays and
// takes the newer HRTF, rate, yaw and wet level.
void merge_room_work(std::optional<RoomWork>& pending, RoomWork newer);

}  // namespace ondara
