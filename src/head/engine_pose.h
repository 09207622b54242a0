#pragma once
// The head pose's way into the audio engine.
#include <memory>

#include "head/head_tracker.h"

namespace ondara {
struct AudioEngine;
}

namespace ondara::head {

HeadPoseTarget engine_head_pose_target(std::shared_ptr<AudioEngine> engine);

}  // namespace ondara::head
