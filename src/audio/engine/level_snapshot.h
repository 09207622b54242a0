#pragma once
// Output meters: every device frame feeds an accumulator; every 512 frames a
// new AudioLevels snapshot is published in the engine state.
#include <array>
#include <string_view>

#include "audio/engine/engine_state.h"
#include "util/json/writer.h"

namespace ondara {

// Feeds n device frames in order (the values written to the device, after
// balance). `rate` is the device rate the bands are measured at. Nothing a
// snapshot reads (volume, meters, stage levels) may change between the
// frames. Engine mutex held.
void feed_level_snapshot_frames(EngineState& state, const float* left, const float* right,
                                size_t n, float rate);

// Writes the snapshot as one JSON object (the "audio-levels" payload and the
// levels command's answer): every finite number in its shortest form, a
// non-finite one as null.
void write_level_snapshot(const AudioLevels& levels, JsonOut& out);

// Writes `"key":[22 numbers]` as the next member of an open JSON object.
void write_stage_band_array(JsonOut& out, std::string_view key,
                            const std::array<float, kStageBands>& values);

}  // namespace ondara
