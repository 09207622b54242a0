#pragma once
// What the engine tells the room worker: the traceable room (RoomGeometry)
// and, with every message, the HRTF set, rate, head yaw and wet level
// (RoomScene). Scenes travel through RoomSceneMailbox, which is written
// under the engine mutex, also from the audio thread: sending never
// allocates, frees or waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/spatial/hrtf_set.h"
#include "audio/spatial/mixer_source.h"
#include "audio/spatial/room_material.h"
#include "audio/spatial/virtual_room.h"

namespace ondara {

struct RoomSourcePoint {
  float x = 0, y = 0, z = 0, gain = 1;
};

// Fixed capacity, so a geometry is built and copied without allocating.
struct RoomGeometry {
  std::array<RoomSourcePoint, kMaxRoomSources> source_points{};
  size_t source_count = 0;
  std::array<OccluderBox, kMaxRoomObjects> box_list{};
  size_t box_count = 0;
  float width = 0, length = 0, height = 0;
  ListenerPose listener;
  // Faces x = 0, x = width, y = 0, y = length, z = 0 (floor), z = height.
  std::array<RoomMaterial, 6> face_materials{};

  std::span<const RoomSourcePoint> sources() const { return {source_points.data(), source_count}; }
  std::span<const OccluderBox> boxes() const { return {box_list.data(), box_count}; }
};

struct RoomScene {
  std::optional<RoomGeometry> geometry;  // absent: the room is unchanged
  HrtfSetHandle hrtf;
  float sample_rate = 44100.0f;
  float head_yaw = 0.0f;   // degrees, as the head pose gave it
  float wet_level = 0.0f;  // clamp(reverb amount, 0, 1) squared
};

// Holds at most one pending scene. A newer scene with a geometry replaces
// the pending one; one without a geometry keeps a pending geometry and takes
// over the other values. One sender at a time (the engine mutex orders them)
// and one reader.
//
// HRTF handles: the mailbox keeps a reference only to the newest scene's
// set. A sender that installs a new set sends a scene with it at once, under
// the same lock, so a send from the audio thread never drops a set's last
// reference.
class RoomSceneMailbox {
 public:
  RoomSceneMailbox() = default;
  RoomSceneMailbox(const RoomSceneMailbox&) = delete;
  RoomSceneMailbox& operator=(const RoomSceneMailbox&) = delete;

  // Sender: never blocks, allocates or loses a geometry. After close() the
  // scene is dropped.
  void send(const RoomScene& scene);

  // Reader: the pending scene, if any, without waiting.
  std::optional<RoomScene> take();
  // Reader: waits for a scene; none once closed.
  std::optional<RoomScene> wait();
  // Wakes a waiting reader for good; later sends are dropped.
  void close();
  bool closed() const;

  // Scenes sent so far (tests).
  uint64_t sent() const { return sent_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    RoomScene scene;
    uint64_t geometry_number = 0;  // which geometry the slot carries, 0: none
  };
  // state_: bits 0-1 the shared slot's index, bit 2 set while it holds an
  // unread scene, bit 3 once closed.
  static constexpr uint32_t kIndexMask = 3, kFresh = 4, kClosed = 8;

  std::array<Slot, 3> slots_;
  std::atomic<uint32_t> state_{1};
  uint32_t back_ = 0;   // the sender's slot
  uint32_t front_ = 2;  // the reader's slot
  // Sender's side: the last geometry and its number, resent with scenes
  // without one until the reader has taken it.
  RoomGeometry last_geometry_;
  uint64_t geometries_sent_ = 0;
  std::atomic<uint64_t> geometries_taken_{0};
  std::atomic<uint64_t> sent_{0};
  // Reader's side: the newest geometry number it has handed out.
  uint64_t geometry_read_ = 0;
};

}  // namespace ondara
