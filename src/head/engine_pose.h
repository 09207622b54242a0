#pragma once
// The head pose's way into the audio engine.
#include <chrono>
#include <memory>

#include "head/head_tracker.h"

namespace ondara {
struct AudioEngine;
struct SpatialState;
}  // namespace ondara

namespace ondara::head {

HeadPoseTarget engine_head_pose_target(std::shared_ptr<AudioEngine> engine);

// Turns the whole scene to a head pose (degrees): the upmixer and the mixer
// glide to the clamped yaw and pitch, the room keeps the yaw as given. The
// room worker hears of it when the yaw is more than 5 degrees from the one it
// last got, at most every 120 ms, and at once on a return to straight ahead.
// Engine mutex held; never allocates, logs or waits.
void apply_head_pose_locked(SpatialState& s, float yaw, float pitch,
                            std::chrono::steady_clock::time_point now);

}  // namespace ondara::head
