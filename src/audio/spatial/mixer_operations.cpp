/*
 * Applies mixer and listener commands to the shared engine state. Scalar arguments are mostly
 * clamped before the mutex is taken, so the lock covers little more than the lookup and the write.
 * Setters built on with_source ignore an unknown id, while the equaliser and reverb calls report
 * it as an error. Listener commands only store poses and rates; the glide itself happens in
 * listener_step.
 */
#include "audio/spatial/mixer_operations.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/spatial/hrtf_math.h"

namespace ondara {
namespace {

// NaN is tested first because std::clamp would hand it back unchanged. Infinities need no test, as
// they land on a limit: for a gain, +infinity becomes 2 and NaN becomes 1.
float clamp_finite(float v, float lo, float hi, float fallback) {
  if (std::isnan(v)) return fallback;
  return std::clamp(v, lo, hi);
}

Error not_found(uint32_t id) { return make_error("Source " + std::to_string(id) + " not found"); }

// Runs f with the mutex held, so the source cannot be deleted between the lookup and the change.
// When the id is unknown, f is not called.
template <typename F>
void with_source(EngineShared& engine, uint32_t id, F&& f) {
  std::lock_guard lock(engine.mutex);
  if (MixerSource* s = find_source(engine.state.spatial.objects, id)) f(*s);
}

}  // namespace

Result<uint32_t> create_audio_source(EngineShared& engine, std::string name,
                                     std::string_view source_type, std::string_view role) {
  // Any unrecognised type string makes a mono source, just as an unrecognised role becomes Auto.
  const SourceType type = source_type == "stereo"    ? SourceType::Stereo
                          : source_type == "channel" ? SourceType::Channel
                                                     : SourceType::Mono;
  std::lock_guard lock(engine.mutex);
  auto id = add_source(engine.state.spatial.objects, std::move(name), type,
                       channel_role_from_name(role), std::nullopt);
  if (!id) return make_error("at most 32 mixer sources");
  return *id;
}

void delete_audio_source(EngineShared& engine, uint32_t id) {
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
  // released first and the memory is freed afterwards.
  std::vector<std::unique_ptr<MixerSource>> released;  // freed after unlocking
  std::lock_guard lock(engine.mutex);
  delete_source(engine.state.spatial.objects, id, released);
}

std::string all_sources_json(EngineShared& engine) {
  std::lock_guard lock(engine.mutex);
  // The argument type selects the overload that works on the mixer, so this is not recursion. The
  // text is built under the lock and describes a single moment.
  return all_sources_json(engine.state.spatial.objects);
}

void set_source_gain(EngineShared& engine, uint32_t id, float gain) {
  const float g = clamp_finite(gain, 0.0f, 2.0f, 1.0f);
  with_source(engine, id, [g](MixerSource& s) { s.gain = g; });
}

void set_source_mute(EngineShared& engine, uint32_t id, bool muted) {
  with_source(engine, id, [muted](MixerSource& s) { s.muted = muted; });
}

void set_source_solo(EngineShared& engine, uint32_t id, bool soloed) {
  with_source(engine, id, [soloed](MixerSource& s) { s.solo = soloed; });
}

// Replaces kind and facing together. An unknown kind means omni, and a NaN or infinite facing
// becomes 0.
void set_source_directivity(EngineShared& engine, uint32_t id, std::string_view kind, float facing) {
  Directivity d;
  d.kind = kind == "cardioid"        ? Directivity::Kind::Cardioid
           : kind == "hypercardioid" ? Directivity::Kind::Hypercardioid
                                     : Directivity::Kind::Omni;
  d.facing = std::isfinite(facing) ? wrap_into_180(facing) : 0.0f;
  with_source(engine, id, [d](MixerSource& s) { s.directivity = d; });
}

void set_source_world_position(EngineShared& engine, uint32_t id, float x, float y, float z) {
  std::lock_guard lock(engine.mutex);
  set_source_world_position(engine.state.spatial.objects, id, x, y, z);
}

void set_source_3d_position(EngineShared& engine, uint32_t id, float azimuth, float elevation,
                            float distance) {
  std::lock_guard lock(engine.mutex);
  set_source_3d_position(engine.state.spatial.objects, id, azimuth, elevation, distance);
}

Result<void> set_source_eq(EngineShared& engine, uint32_t id, const std::array<float, 4>& gains) {
  std::lock_guard lock(engine.mutex);
  MixerSource* s = find_source(engine.state.spatial.objects, id);
  if (!s) return not_found(id);
  s->eq.set_gains(gains);
  return {};
}

Result<std::array<float, 4>> get_source_eq(EngineShared& engine, uint32_t id) {
  std::lock_guard lock(engine.mutex);
  MixerSource* s = find_source(engine.state.spatial.objects, id);
  if (!s) return not_found(id);
  // The gains are copied into the result before the lock is released, so the caller holds no
  // reference into the source.
  return s->eq.gains_db();
}

Result<void> set_source_reverb_send(EngineShared& engine, uint32_t id, float amount) {
  // NaN becomes a full send of 1, not silence.
  const float a = clamp_finite(amount, 0.0f, 1.0f, 1.0f);
  std::lock_guard lock(engine.mutex);
  MixerSource* s = find_source(engine.state.spatial.objects, id);
  if (!s) return not_found(id);
  s->reverb_send = a;
  return {};
}

Result<float> get_source_reverb_send(EngineShared& engine, uint32_t id) {
  std::lock_guard lock(engine.mutex);
  MixerSource* s = find_source(engine.state.spatial.objects, id);
  if (!s) return not_found(id);
  return s->reverb_send;
}

float layout_scale_of_room(EngineShared& engine) {
  std::lock_guard lock(engine.mutex);
  const ObjectMixer& m = engine.state.spatial.objects;
  // One eighth of the shorter side: a 16 by 24 room gives 2. Shorter sides up to 8 give 1, and
  // from 48 upward the result stays at 6.
  return std::clamp(std::min(m.room_width, m.room_length) * 0.125f, 1.0f, 6.0f);
}

void set_object_spread(EngineShared& engine, float spread) {
  const float v = clamp_finite(spread, 0.05f, 4.0f, 1.0f);
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.objects.spread = v;
}

void set_spatial_cues(EngineShared& engine, float front_back, float elevation) {
  const float fb = clamp_finite(front_back, 0.0f, 1.0f, 0.0f);
  const float el = clamp_finite(elevation, 0.0f, 1.0f, 0.0f);
  // Both cues are written under one lock, so a reader holding the mutex cannot see a new value
  // paired with an old one.
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.objects.front_back_cue = fb;
  engine.state.spatial.objects.elevation_cue = el;
}

void set_spatial_emphasis(EngineShared& engine, float lateral, float distance) {
  // Maps 0 to 1 onto factors of 1 to 1.8 here and 1 to 1.7 for distance, so 0 or NaN means no
  // emphasis. A lateral value of 0.5 gives 1.4.
  const float lat = 1.0f + 0.8f * clamp_finite(lateral, 0.0f, 1.0f, 0.0f);
  const float dist = 1.0f + 0.7f * clamp_finite(distance, 0.0f, 1.0f, 0.0f);
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.objects.lateral_emphasis = lat;
  engine.state.spatial.objects.distance_emphasis = dist;
}

void set_channel_balance(EngineShared& engine, float balance) {
  const float b = clamp_finite(balance, -1.0f, 1.0f, 0.0f);
  std::lock_guard lock(engine.mutex);
  // At most one side is lowered, to no less than 0.75, and neither is ever raised. A balance of 0
  // leaves both at 1.
  engine.state.balance_gain_left = 1.0f - 0.25f * std::max(0.0f, -b);
  engine.state.balance_gain_right = 1.0f - 0.25f * std::max(0.0f, b);
}

void set_listener_position(EngineShared& engine, ListenerPose pose) {
  pose = clamp_pose(pose);
  std::lock_guard lock(engine.mutex);
  ListenerState& l = engine.state.spatial.listener;
  // Setting the target as well makes this a jump; otherwise the next listener_step would glide
  // back toward the old target.
  l.listener = l.target = pose;
  l.force_rebuild = true;
}

void set_listener_target_position(EngineShared& engine, ListenerPose pose) {
  pose = clamp_pose(pose);
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.listener.target = pose;
}

void set_movement_smoothing(EngineShared& engine, float rate) {
  // The lower limit matters: at a rate of 0 the listener would never reach its target. At 0.5 each
  // step covers half of what remains.
  const float r = clamp_finite(rate, 0.01f, 0.5f, 0.05f);
  std::lock_guard lock(engine.mutex);
  engine.state.spatial.listener.listener_rate = r;
  engine.state.spatial.listener.source_rate = r;
}

std::string current_listener_json(EngineShared& engine) {
  // Only the copy needs the lock; the formatting runs after it is released. The pose reported is
  // the current one, not the target.
  ListenerPose p;
  {
    std::lock_guard lock(engine.mutex);
    p = engine.state.spatial.listener.listener;
  }
  return listener_json(p);
}

}  // namespace ondara
