// The "ondara-head-watch" thread: while head tracking is on and no tracker
// streams, every 3 s it reports a sensor the system keeps from us (the
// interface then offers the repair) and tries to start a tracker.
#include <array>
#include <optional>

#include "head/head_tracker.h"
#include "head/head_log.h"
#include "util/log.h"
#include "util/threads.h"

namespace ondara::head {
namespace {


struct Watcher {
  HeadTracker& tracker;
  HeadPoseTarget pose;
  HeadPoseEmitter emit;
  std::shared_ptr<StopSignal> stop;
  std::optional<std::array<bool, 3>> last_logged;

  void report_problem(const NodeProbe& probe);
  // Answers false when the watcher should end.
  bool try_start();
  void run();
};

void Watcher::report_problem(const NodeProbe& probe) {
  const std::array<bool, 3> seen{probe.service_node, probe.collection, probe.failed_node.has_value()};
  if (last_logged != seen) {
    log_head(std::string("watcher sees: HID service node ") + (seen[0] ? "present" : "absent") + ", collection " +
             (seen[1] ? "present" : "absent") + ", failed sensor node " + (seen[2] ? "yes" : "no"));
    last_logged = seen;
  }
  auto& shared = *tracker.shared;
  std::lock_guard lock(shared.status_mutex);
  if (probe.failed_node && shared.status.problem != kProblemText) {
    shared.status.problem = std::string(kProblemText);
    emit(shared.status);
  } else if (!probe.failed_node && shared.status.problem) {
    shared.status.problem.reset();
    emit(shared.status);
  }
}

bool Watcher::try_start() {
  std::lock_guard start(tracker.start_lock);
  if (tracker.tracker_alive()) return true;
  auto device = find_head_tracker(tracker.system, tracker.find_state);
  if (!device) return true;
  if (stop->stopped || !tracker.shared->enabled) {
    device->handle->close();
    return false;
  }
  auto running = spawn_tracker_thread(std::move(*device), tracker.shared, pose, emit);
  if (!running) {
    log_head("watcher: " + running.error_text());
    return true;
  }
  if (stop->stopped) return false;  // the new tracker is stopped and joined here
  log_head("watcher: tracking with " + (*running)->name);
  std::unique_ptr<RunningTracker> previous;
  {
    std::lock_guard lock(tracker.running_mutex);
    previous = std::exchange(tracker.running, std::move(*running));
  }
  return true;
}

void Watcher::run() {
  for (uint64_t tick = 1; !stop->stopped; ++tick) {
    if (stop->wait_for(tracker.system.watch_tick)) return;
    if (tracker.tracker_alive() || tick % 3 != 0) continue;
    report_problem(probe_tracker_nodes(tracker.system.paths));
    if (!try_start()) return;
  }
}

}  // namespace

void HeadTracker::watch(bool on, const HeadPoseTarget& pose, const HeadPoseEmitter& emit) {
  shared->enabled = on;
  std::lock_guard lock(watch_mutex);
  watch_handle.reset();  // stops and joins the previous watcher
  if (!on) {
    log_head("watch off: head tracking is switched off (Spaces, Head tracking)");
    stop(pose);
    return;
  }
  log_head("watch on: looking for a tracker every 3 s");
  auto handle = std::make_unique<WatchHandle>();
  handle->stop = std::make_shared<StopSignal>();
  auto watcher = std::make_shared<Watcher>(Watcher{*this, pose, emit, handle->stop, std::nullopt});
  try {
    handle->thread = std::thread([watcher] {
      set_thread_name("ondara-head-watch");
      watcher->run();
    });
  } catch (const std::system_error&) {
    return;  // no watcher and no error
  }
  watch_handle = std::move(handle);
}

}  // namespace ondara::head
