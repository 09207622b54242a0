/*
 * Feeds head yaw and pitch into the engine's spatial state and estimates the output delay for the
 * tracker. The three callbacks lock the engine mutex themselves, so they must be called without
 * it, whereas apply_head_pose_locked expects it held. Each callback shares ownership of the
 * engine, which therefore lives at least as long as they do.
 */
#include "head/engine_pose.h"

#include <algorithm>
#include <cmath>

#include "audio/engine/audio_engine.h"

namespace ondara::head {

void apply_head_pose_locked(SpatialState& s, float yaw, float pitch,
                            std::chrono::steady_clock::time_point now) {
  const float yaw_c = std::clamp(yaw, -180.0f, 180.0f);
  s.upmixer.target_yaw = yaw_c;
  s.upmixer.target_pitch = std::clamp(pitch, -90.0f, 90.0f);
  s.objects.head_yaw_target = yaw_c;
  ListenerState& l = s.listener;
  l.scene_yaw = yaw;
  float delta = std::fabs(yaw - l.sent_yaw);
  // Takes the short way round: from 170 to -170 the difference is 340, which becomes 20 degrees.
  if (delta > 180.0f) delta = 360.0f - delta;
  // Written as a negation so that a NaN yaw stops here too.
  if (!(delta > 5.0f)) return;
  // A return to 0 skips the 120 ms wait but has already had to pass the 5 degree test.
  const bool back_ahead = yaw == 0.0f && l.sent_yaw != 0.0f;
  if (!back_ahead) {
    // Whole milliseconds; a clock that went back counts as none.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - l.last_push).count();
    if (std::max<decltype(elapsed)>(elapsed, 0) <= 120) return;
  }
  l.last_push = now;
  send_room_scene(s.room, l, false);
}

HeadPoseTarget engine_head_pose_target(std::shared_ptr<AudioEngine> engine) {
  HeadPoseTarget target;
  target.latency = [engine] {
    std::lock_guard lock(engine->engine->mutex);
    const EngineState& s = engine->engine->state;
    const size_t queued = ring_size(s.out_l);
    // The min keeps the unsigned subtraction from wrapping when the position is past the end.
    const size_t prepared = s.playback_l.samples.size() - std::min(s.playback_l.position, s.playback_l.samples.size());
    // 4800 samples at a rate of 48000 give 0.1 + 0.07 = 0.17 s; the floor of 1 avoids dividing by
    // zero.
    return float(queued + prepared) / std::max(s.sample_rate, 1.0f) + 0.03f + 0.04f;
  };
  // While tracking, only the upmixer and the object mixer follow the head;
  // the room's scene yaw changes when tracking ends (reset).
  target.write = [engine](float yaw, float pitch) {
    std::lock_guard lock(engine->engine->mutex);
    SpatialState& s = engine->engine->state.spatial;
    s.upmixer.target_yaw = yaw;
    s.upmixer.target_pitch = pitch;
    s.objects.head_yaw_target = yaw;
  };
  target.reset = [engine] {
    std::lock_guard lock(engine->engine->mutex);
    apply_head_pose_locked(engine->engine->state.spatial, 0.0f, 0.0f, std::chrono::steady_clock::now());
  };
  return target;
}

}  // namespace ondara::head
