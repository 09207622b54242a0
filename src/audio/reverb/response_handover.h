#pragma once
// Lock-free hand-over of room responses between the room worker and the audio
// thread. The worker posts into a one-response slot (a response the audio
// thread has not taken yet is replaced and freed by the worker); the audio
// thread takes from it without waiting and hands back every response it lets
// go of on a retired list, so no response is ever freed on the audio thread.
#include <atomic>
#include <memory>
#include <utility>

#include "audio/reverb/room_impulse_response.h"

namespace ondara {

class ResponseSlot {
 public:
  ResponseSlot() = default;
  ResponseSlot(const ResponseSlot&) = delete;
  ResponseSlot& operator=(const ResponseSlot&) = delete;
  ~ResponseSlot() { delete slot_.exchange(nullptr); }

  // Worker side: the newest response replaces one not yet taken (freed here).
  void post(std::unique_ptr<RoomImpulseResponse> response) {
    delete slot_.exchange(response.release(), std::memory_order_acq_rel);
  }
  // Audio side: never waits, never allocates or frees.
  std::unique_ptr<RoomImpulseResponse> take() noexcept {
    return std::unique_ptr<RoomImpulseResponse>(slot_.exchange(nullptr, std::memory_order_acq_rel));
  }

 private:
  std::atomic<RoomImpulseResponse*> slot_{nullptr};
};

class RetiredResponses {
 public:
  RetiredResponses() = default;
  RetiredResponses(const RetiredResponses&) = delete;
  RetiredResponses& operator=(const RetiredResponses&) = delete;
  ~RetiredResponses() { free_all(); }

  // Any thread, the audio thread included: links the response in, frees nothing.
  void push(std::unique_ptr<RoomImpulseResponse> response) noexcept {
    if (!response) return;
    RoomImpulseResponse* node = response.release();
    node->next_retired = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(node->next_retired, node, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
  }
  // Frees every response pushed so far; never call it on the audio thread.
  void free_all() {
    RoomImpulseResponse* node = head_.exchange(nullptr, std::memory_order_acquire);
    while (node) delete std::exchange(node, node->next_retired);
  }
  bool empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

 private:
  std::atomic<RoomImpulseResponse*> head_{nullptr};
};

}  // namespace ondara
