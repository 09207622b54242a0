#pragma once
// Output meters: every device frame feeds an accumulator; every 512 frames a
// new AudioLevels snapshot is published in the engine state.
#include <array>
#include <string>
#include <string_view>

#include "audio/engine/engine_state.h"

namespace ondara {

// Feeds one device frame (the values written to the device, after balance).
// `rate` is the device rate the bands are measured at. Engine mutex held.
void feed_level_snapshot(EngineState& state, float left, float right, float rate);

// Appends the snapshot as one JSON object (the "audio-levels" payload).
void write_level_snapshot(const AudioLevels& levels, std::string& out);

// Appends `"key":[22 numbers]` to an open JSON object; `first` says whether it
// is the object's first member.
void write_stage_band_array(std::string& out, bool first, std::string_view key,
                            const std::array<float, kStageBands>& values);

}  // namespace ondara
