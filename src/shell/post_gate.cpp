/*
 * Hands tasks from other threads to the event loop and counts those still pending. Each task
 * becomes an idle source that owns a QueuedTask, whose destructor lowers the count whether the
 * task ran or was dropped. Closing first refuses new posts, so the count can only fall while the
 * loop is turned until it reaches zero.
 */
#include "shell/post_gate.h"

#include <glib.h>

namespace ondara::shell {
namespace {

struct QueuedTask {
  std::shared_ptr<PostGate> gate;
  std::function<void()> task;
  // Takes the gate's mutex, which is not recursive, so a QueuedTask must never be destroyed while
  // that lock is held.
  ~QueuedTask() {
    std::lock_guard<std::mutex> lock(gate->mutex);
    --gate->queued;
  }
};

}  // namespace

std::shared_ptr<PostGate> make_post_gate() { return std::make_shared<PostGate>(); }

Result<void> post_through_gate(const std::shared_ptr<PostGate>& gate, std::function<void()> task) {
  // Attached under the gate's lock, so a task is either refused or seen by
  // close_post_gate's drain.
  std::lock_guard<std::mutex> lock(gate->mutex);
  if (!gate->open) return make_error(kLoopEndedText);
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady event traffic could hold the task back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        static_cast<QueuedTask*>(data)->task();
        return G_SOURCE_REMOVE;
      },
      new QueuedTask{gate, std::move(task)},
      [](gpointer data) { delete static_cast<QueuedTask*>(data); });
  ++gate->queued;
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return {};
}

void open_post_gate(PostGate& gate) {
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.open = true;
}

void close_post_gate(PostGate& gate) {
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = false;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      // The lock is dropped before the iteration below, because finishing a task takes it again. A
      // count above zero means a source is attached, so the blocking call has work to wake for.
      if (gate.queued == 0) return;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace ondara::shell
