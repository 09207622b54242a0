#include "head/engine_pose.h"

#include <algorithm>

#include "audio/engine/audio_engine.h"

namespace ondara::head {

HeadPoseTarget engine_head_pose_target(std::shared_ptr<AudioEngine> engine) {
  HeadPoseTarget target;
  target.latency = [engine] {
    std::lock_guard lock(engine->engine->mutex);
    const EngineState& s = engine->engine->state;
    const size_t queued = ring_size(s.out_l);
    const size_t prepared = s.playback_l.samples.size() - std::min(s.playback_l.position, s.playback_l.samples.size());
    return float(queued + prepared) / std::max(s.sample_rate, 1.0f) + 0.03f + 0.04f;
  };
  // The spatial scene is what turns with the head; until it is there, the
  // pose has nowhere to go.
  target.write = [](float, float) {};
  target.reset = [] {};
  return target;
}

}  // namespace ondara::head
