/*
 * Passes the newest scene from sender to reader through three slots: one the sender's, one the
 * reader's, one shared. send fills its own slot and then swaps it for the shared one; take swaps
 * first and then reads, so neither touches a slot the other is using. Geometries are numbered so
 * that one overwritten before it was read is sent again, yet handed out once.
 */
#include "audio/spatial/room_scene.h"

namespace ondara {

void RoomSceneMailbox::send(const RoomScene& scene) {
  if (state_.load(std::memory_order_acquire) & kClosed) return;
  Slot& slot = slots_[back_];
  if (scene.geometry) {
    last_geometry_ = *scene.geometry;
    slot.scene.geometry = *scene.geometry;
    slot.geometry_number = ++geometries_sent_;
  } else if (geometries_taken_.load(std::memory_order_acquire) < geometries_sent_) {
    // A geometry the reader may not have seen yet travels on with this scene.
    slot.scene.geometry = last_geometry_;
    slot.geometry_number = geometries_sent_;
  } else {
    slot.scene.geometry.reset();
    slot.geometry_number = 0;
  }
  slot.scene.hrtf = scene.hrtf;
  slot.scene.sample_rate = scene.sample_rate;
  slot.scene.head_yaw = scene.head_yaw;
  slot.scene.wet_level = scene.wet_level;
  // close() may set its bit at any moment; a failed exchange reloads `old`, so kClosed is carried
  // over and not lost.
  uint32_t old = state_.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = back_ | kFresh | (old & kClosed);
    if (state_.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
  }
  back_ = old & kIndexMask;
  // The scene this one replaced is the sender's now; its set is the one sent
  // before, still held by the engine.
  slots_[back_].scene.hrtf.reset();
  sent_.fetch_add(1, std::memory_order_release);
  state_.notify_one();
}

std::optional<RoomScene> RoomSceneMailbox::take() {
  uint32_t old = state_.load(std::memory_order_acquire);
  for (;;) {
    if (!(old & kFresh)) return std::nullopt;
    const uint32_t next = front_ | (old & kClosed);
    if (state_.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
  }
  front_ = old & kIndexMask;
  Slot& slot = slots_[front_];
  RoomScene scene;
  scene.hrtf = std::move(slot.scene.hrtf);
  scene.sample_rate = slot.scene.sample_rate;
  scene.head_yaw = slot.scene.head_yaw;
  scene.wet_level = slot.scene.wet_level;
  // The sender may repeat geometry 1 just before it sees that it was taken. The number is then not
  // above geometry_read_, and the repeat is left out.
  if (slot.geometry_number > geometry_read_) {
    scene.geometry = slot.scene.geometry;
    geometry_read_ = slot.geometry_number;
    geometries_taken_.store(geometry_read_, std::memory_order_release);
  }
  return scene;
}

std::optional<RoomScene> RoomSceneMailbox::wait() {
  for (;;) {
    const uint32_t seen = state_.load(std::memory_order_acquire);
    // Tested before kFresh, so a scene still pending at close is not returned here, though take()
    // would give it.
    if (seen & kClosed) return std::nullopt;
    if (seen & kFresh) {
      if (auto scene = take()) return scene;
      continue;
    }
    // Returns at once if state_ no longer equals `seen`, so a send or close in between is not
    // missed.
    state_.wait(seen, std::memory_order_acquire);
  }
}

void RoomSceneMailbox::close() {
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  state_.notify_all();
}

bool RoomSceneMailbox::closed() const { return state_.load(std::memory_order_acquire) & kClosed; }

}  // namespace ondara
