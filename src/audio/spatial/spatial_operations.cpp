#include "audio/spatial/spatial_operations.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ondara {

void set_upmix_mode(EngineShared& engine, std::string_view mode) {
  const UpmixMode m = upmix_mode_from_name(mode);
  std::lock_guard lock(engine.mutex);
  SpatialState& s = engine.state.spatial;
  s.upmixer.mode = m;
  // The worker of a stream opened while the stage was off has no room yet.
  if (s.active() && s.room.room_unsent) send_room_scene(s.room, s.listener, true);
}

void set_upmix_width(EngineShared& engine, float width) {
  const float w = std::isfinite(width) ? std::clamp(width, 0.0f, 2.0f) : 1.0f;
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.upmixer.width = w;
}

void set_upmix_depth(EngineShared& engine, float depth) {
  const float d = std::isfinite(depth) ? std::clamp(depth, 0.0f, 1.0f) : 0.5f;
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.upmixer.depth = d;
}

std::string upmix_info_json(EngineShared& engine) {
  std::lock_guard lock(engine.mutex);
  return engine.state.spatial.upmixer.info_json();
}

void set_spatial_profile(EngineShared& engine, SpatialProfile profile) {
  profile = clamp_profile(profile);
  float rate;
  uint64_t request;
  {
    std::lock_guard lock(engine.mutex);
    rate = engine.state.sample_rate;
    request = ++engine.state.spatial.profile_request;
  }
  for (;;) {
    HrtfSetHandle set = hrtf_set_for_profile(rate, profile);
    HrtfSetHandle released;
    std::lock_guard lock(engine.mutex);
    SpatialState& s = engine.state.spatial;
    if (s.profile_request != request) return;  // a newer request wins
    if (engine.state.sample_rate == rate) {
      install_hrtf_set(s, std::move(set), profile, released);
      return;
    }
    rate = engine.state.sample_rate;
    // `set` and `released` are freed after the lock, at the end of this pass.
  }
}

SpatialRedesign prepare_spatial_redesign(EngineShared& engine, float rate) {
  SpatialProfile profile;
  {
    std::lock_guard lock(engine.mutex);
    profile = engine.state.spatial.upmixer.profile;
  }
  return {hrtf_set_for_profile(rate, profile), profile, spawn_reverb_for_rate(rate),
          make_reflection_rings(rate)};
}

void install_spatial_redesign(EngineState& s, SpatialRedesign& redesign, float rate,
                              HrtfSetHandle& released) {
  SpatialState& sp = s.spatial;
  const bool heard = sp.active();
  sp.room.hold_scenes = !heard;
  sp.upmixer.set_rate(rate);
  sp.room.sample_rate = rate;
  update_reverb_params(sp.room);
  install_room_reverb(sp, redesign.reverb);
  sp.listener.force_rebuild = true;
  install_hrtf_set(sp, std::move(redesign.set), redesign.profile, released);
  for (auto& speaker : sp.upmixer.speakers) speaker.voice.clear();
  sp.upmixer.reset_state();
  prepare_object_mixer(sp.objects, rate);
  // Paths at once at the new rate, in rings sized for it; the old rings go
  // back with the redesign to be freed after unlocking.
  EarlyReflections& r = sp.reflections;
  std::swap(r.rings, redesign.rings);
  r.ring_length = reflection_ring_length(rate);
  r.states.clear();
  for (DirectionBin& bin : r.bins) bin.voice.clear();
  rebuild_early_reflections(sp);
  // The layers, their ids and sources stay: the sources keep finding them.
  sp.music.separator.prepare(rate);
  sp.room.hold_scenes = false;
  if (!heard) sp.room.room_unsent = true;
}

}  // namespace ondara
