#include "audio/spatial/spatial_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ondara {

void reset_spatial_processing(SpatialState& s) {
  s.upmixer.reset_state();
  reset_reflections(s.reflections);
  reset_reverb_stage(s.reverb);
  s.music.separator.reset();
}

void step_listener(SpatialState& s) {
  listener_step(s.listener);
  ObjectMixer& m = s.objects;
  m.listener = s.listener.listener;
  const double volume = static_cast<double>(m.room_width) * m.room_length * m.room_height;
  m.room_scale = static_cast<float>(
      std::clamp(1.0 + 0.3 * std::max(0.0, std::log(std::max(8.0, volume)) - 3.4), 1.0, 2.8));
}

void install_room_reverb(SpatialState& s, std::unique_ptr<RoomReverb>& reverb) {
  std::swap(s.reverb.room, reverb);
  reset_reverb_stage(s.reverb);
  // Without a worker the old one's mailbox stays; closed with it, it drops
  // what is sent.
  if (s.reverb.room) s.room.scenes = s.reverb.room->scenes();
  send_room_scene(s.room, s.listener, true);
}

void install_hrtf_set(SpatialState& s, HrtfSetHandle set, const SpatialProfile& profile,
                      HrtfSetHandle& released) {
  s.upmixer.profile = profile;
  s.objects.profile = profile;
  s.objects.hrtf = set;
  s.room.hrtf = set;
  released = std::exchange(s.upmixer.hrtf, std::move(set));
  send_room_scene(s.room, s.listener, false);
}

namespace {

// A larger room spreads the arrangement further out (its layout scale: 6 m
// in the concert hall, 12 m outdoors), and the distance gains, unity at 2 m,
// lowered the objects and their reflections by 10 to 16 dB: more than the
// level match may make up, and what the listener chose was a room, not a
// quieter programme. The direct sound and its reflections are lifted by the
// energy the distance gains took from the dry sources; the reverb, whose
// send never carried the distance gain, keeps its level. The lift follows
// over about a quarter second, so content moving between near and far
// sources does not pump, and holds through silence, when there is nothing
// to measure. Sources at different distances keep their differences.
float follow_distance_makeup(float makeup, const ObjectMixer& m, size_t n) {
  if (m.dry_energy <= 1e-10 * static_cast<double>(n)) return makeup;
  const double wanted = std::sqrt(m.dry_energy_at_unity / m.dry_energy);
  const float target = static_cast<float>(std::clamp(wanted, 0.5, 8.0));
  return makeup + (target - makeup) * 0.02f;
}

}  // namespace

void run_spatial_block(SpatialState& s, float* left, float* right, size_t n, float v,
                       double& energy) {
  ObjectMixer& m = s.objects;
  n = std::min(n, m.left.size());
  std::array<float, 256> mid;  // the programme the room's sources reflect
  for (size_t i = 0; i < n; ++i) mid[i] = 0.5f * (left[i] + right[i]);
  LayerSeparator& separator = s.music.separator;
  const bool layered = !separator.layers().empty();
  if (layered) separator.process({left, n}, {right, n});
  render_objects(m, left, right, n, layered ? &separator : nullptr);
  // The upmixer plays the programme while the mixer holds no source; the
  // room's sources reflect the programme's mid then, the objects otherwise;
  // the reverb hears the mixer's send bus, or else the upmixed programme
  // with the room's reflections.
  const bool upmix = m.sources.empty();
  // Held while the upmixer plays: an arrangement applied anew (emptied, then
  // filled) starts at the level it left.
  if (!upmix) s.distance_makeup = follow_distance_makeup(s.distance_makeup, m, n);
  const float makeup = upmix ? 1.0f : s.distance_makeup;
  Upmixer& up = s.upmixer;
  const EarlyReflections& refl = s.reflections;
  if (upmix) {
    up.process(left, right, n);
    render_room_sources(s, mid.data(), n);
  } else {
    render_object_reflections(s, n);
  }
  ReverbStage& reverb = s.reverb;
  for (size_t i = 0; i < n; ++i) {
    const float a = (upmix ? up.out_l[i] : 0.0f) + makeup * (m.left[i] + refl.left[i]);
    const float b = (upmix ? up.out_r[i] : 0.0f) + makeup * (m.right[i] + refl.right[i]);
    left[i] = a;
    right[i] = b;
    reverb.feed[i] = upmix ? (a + b) * 0.5f : (m.send_left[i] + m.send_right[i]) * 0.5f;
  }
  const RoomState& room = s.room;
  run_reverb_stage(reverb, room.reverb_amount,
                   {room.side_gain, room.reverb_brightness, room.reverb_tone_coeff},
                   reverb.feed.data(), left, right, n, v, left, right);
  for (size_t i = 0; i < n; ++i)
    energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
}

}  // namespace ondara
