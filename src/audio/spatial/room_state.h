#pragma once
// The room half of the spatial stage: the current virtual room, the reverb
// parameters derived from it, and the mailbox of scenes for the room worker.
// Behind the engine mutex.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/spatial/listener.h"
#include "audio/spatial/room_scene.h"
#include "audio/spatial/virtual_room.h"

namespace ondara {

inline constexpr size_t kMaxSourceTargets = 64;

struct SourceTarget {
  uint32_t id = 0;
  float x = 0, y = 0, z = 0;
};

struct RoomState {
  RoomState();

  // The room as last set; its listener is the one it was given (the current
  // listener lives in ListenerState).
  VirtualRoom room = initial_virtual_room();
  float reverb_amount = 0.5f;
  float sample_rate = 44100.0f;
  HrtfSetHandle hrtf;
  // Derived by update_reverb_params.
  float side_gain = 1.0f, reverb_brightness = 1.0f, reverb_tone_coeff = 0.0f;
  std::vector<SourceTarget> source_targets;  // capacity kMaxSourceTargets
  std::array<float, 2> last_build_listener{3.0f, 4.0f};
  // Read by the room worker; until one runs, by whoever takes scenes from it.
  std::shared_ptr<RoomSceneMailbox> scenes = std::make_shared<RoomSceneMailbox>();
  // A stream opening with the spatial stage off sends its new worker
  // nothing (`hold_scenes` while it runs): a trace nobody hears would only
  // cost a core's tenth of a second. `room_unsent` then stays set until a
  // scene with geometry goes out; switching the stage on sends one.
  bool hold_scenes = false;
  bool room_unsent = false;
};

// Side gain, reverb brightness and tone coefficient from the room's size
// and materials and the rate.
void update_reverb_params(RoomState& r);

// Where a room without sources gets one: 2 m ahead of the listener, kept
// 0.2 m inside the walls, gain 1.
RoomSourcePoint default_room_source(const VirtualRoom& room, const ListenerPose& listener);

// The traceable room with the current listener: the room's sources (or one
// default source 2 m ahead of the listener, 0.2 m inside the walls) and its
// objects as boxes. Never allocates.
void build_room_geometry(const RoomState& r, const ListenerPose& listener, RoomGeometry& out);

// Sends the room worker a scene: the current set, rate, head yaw and wet
// level, with the geometry when asked; the yaw sent is noted in `sent_yaw`.
// Engine mutex held; never allocates, frees or waits.
void send_room_scene(RoomState& r, ListenerState& l, bool include_geometry);

}  // namespace ondara
