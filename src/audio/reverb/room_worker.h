#pragma once
// The room worker thread "ondara-room" (detached, 2 MiB stack) and what it
// shares with the engine. Scenes go in through the room's scene mailbox,
// which folds a burst into one; responses come out through a lock-free slot
// the audio thread polls, and the responses the audio thread lets go of come
// back on the retired list, which the worker frees. The worker never takes
// the engine mutex, and the engine never waits for the worker.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/reverb/response_handover.h"
#include "audio/reverb/reverb_convolver.h"
#include "audio/spatial/room_scene.h"
#include "util/result.h"

namespace ondara {

class RoomLink {
 public:
  explicit RoomLink(std::shared_ptr<RoomSceneMailbox> scenes) : scenes_(std::move(scenes)) {}

  // The mailbox the engine sends this worker's scenes to.
  const std::shared_ptr<RoomSceneMailbox>& scenes() const { return scenes_; }
  // The engine let go: a waiting worker ends at once, a busy one after its
  // work, without sending.
  void close() { scenes_->close(); }

  // Worker side: the folded pending scene, or none once closed.
  std::optional<RoomScene> wait() { return scenes_->wait(); }
  bool closed() const { return scenes_->closed(); }
  void post(std::unique_ptr<RoomImpulseResponse> response);
  void mark_ended();

  // Observers: responses posted so far; waiting for a count or for the end.
  size_t posted() const;
  bool wait_posted(size_t count, std::chrono::milliseconds timeout) const;
  bool wait_ended(std::chrono::milliseconds timeout) const;

  ResponseSlot responses;
  RetiredResponses retired;

 private:
  std::shared_ptr<RoomSceneMailbox> scenes_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ended_ = false;
  size_t posted_ = 0;
};

// Starts the worker on `link`. `before_trace` runs on the worker just before
// each trace (tests). Fails with "room worker thread: " and the system's
// reason when the thread cannot be made.
Result<std::shared_ptr<RoomLink>> start_room_worker(std::shared_ptr<RoomLink> link,
                                                    std::function<void()> before_trace = {});

// The engine's half: the link to a new worker and the convolution that plays
// its responses. Dropping it ends the worker.
class RoomReverb {
 public:
  // A worker reading a new mailbox.
  static Result<std::unique_ptr<RoomReverb>> spawn(float sample_rate);
  RoomReverb(std::shared_ptr<RoomLink> link, float sample_rate);
  ~RoomReverb();
  RoomReverb(const RoomReverb&) = delete;
  RoomReverb& operator=(const RoomReverb&) = delete;

  const std::shared_ptr<RoomSceneMailbox>& scenes() const { return link_->scenes(); }
  // Takes the newest response if one arrived, then convolves; audio thread.
  void process_block(const float* input, size_t n, float reverb_amount, float* left, float* right);
  void reset() { convolver_.reset(); }
  const ReverbConvolver& convolver() const { return convolver_; }
  const std::shared_ptr<RoomLink>& link() const { return link_; }

 private:
  std::shared_ptr<RoomLink> link_;
  ReverbConvolver convolver_;
};

}  // namespace ondara
