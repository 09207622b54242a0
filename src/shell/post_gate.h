#pragma once
// The way other threads hand work to the event-loop thread. The gate is
// shared by every copy of the application handle and outlives the shell, so
// a thread that still holds a handle after the shell is gone gets an error
// instead of touching freed memory.
#include <functional>
#include <memory>
#include <mutex>

#include "util/result.h"

namespace ondara::shell {

struct PostGate {
  std::mutex mutex;
  bool open = false;
  size_t queued = 0;  // tasks attached and not yet run or dropped
};

inline constexpr const char* kLoopEndedText = "the event loop has ended";

std::shared_ptr<PostGate> make_post_gate();

// Queues `task` on the default main context at default priority (never run
// inline). Fails with kLoopEndedText once the gate is closed.
Result<void> post_through_gate(const std::shared_ptr<PostGate>& gate, std::function<void()> task);

void open_post_gate(PostGate& gate);

// Event-loop thread, after the loop has ended: refuses further work, then
// runs every task queued before, so no thread is left waiting for an answer.
void close_post_gate(PostGate& gate);

}  // namespace ondara::shell
