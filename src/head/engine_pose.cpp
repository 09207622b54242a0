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
  // The upmixer and the object mixer glide toward these targets; the room's
  // own scene yaw only ever returns to straight ahead here.
  target.write = [engine](float yaw, float pitch) {
    std::lock_guard lock(engine->engine->mutex);
    SpatialState& s = engine->engine->state.spatial;
    s.upmixer.target_yaw = yaw;
    s.upmixer.target_pitch = pitch;
    s.objects.head_yaw_target = yaw;
  };
  target.reset = [engine] {
    std::lock_guard lock(engine->engine->mutex);
    SpatialState& s = engine->engine->state.spatial;
    s.upmixer.target_yaw = 0.0f;
    s.upmixer.target_pitch = 0.0f;
    s.objects.head_yaw_target = 0.0f;
    s.listener.scene_yaw = 0.0f;
  };
  return target;
}

}  // namespace ondara::head
