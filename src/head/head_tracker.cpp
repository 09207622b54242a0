/*
 * Starts and stops the tracker thread and reports its state. A start returns the name of a live
 * tracker; otherwise it clears the old one through stop, finds a device and spawns a thread on it.
 * Callers and thread meet in the shared record, which carries the status, the shaping and the
 * recenter request. A thread ends through its handle's destructor, which signals first and then
 * joins.
 */
#include "head/head_tracker.h"

#include "util/json/writer.h"
#include "util/log.h"

namespace ondara::head {

void StopSignal::stop() {
  {
    // Setting the flag under the mutex keeps a waiter that has just tested it, but does not sleep
    // yet, from missing the notification.
    std::lock_guard lock(mutex);
    stopped = true;
  }
  wake.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex);
  // The predicate is tested before sleeping, so a signal already stopped answers true at once;
  // spurious wakeups do not end the wait.
  return wake.wait_for(lock, d, [&] { return stopped.load(); });
}

RunningTracker::~RunningTracker() {
  // The signal must come before the join, or the join would wait for a thread nobody told to end.
  stop->stop();
  if (thread.joinable()) thread.join();
}

WatchHandle::~WatchHandle() {
  stop->stop();
  if (thread.joinable()) thread.join();
}

std::string write_head_tracker_status(const HeadTrackerStatus& s) {
  JsonOut out;
  auto text = [&](const std::optional<std::string>& t) { t ? out.string(*t) : out.null(); };
  out.begin_object();
  out.key("active"), out.boolean(s.active);
  out.key("device"), text(s.device);
  out.key("yaw"), out.f32(s.yaw);
  out.key("pitch"), out.f32(s.pitch);
  out.key("roll"), out.f32(s.roll);
  out.key("problem"), text(s.problem);
  out.key("headset"), text(s.headset);
  out.end_object();
  return std::move(out.text);
}

HeadTracker::HeadTracker(TrackerSystem sys) : system(std::move(sys)) {}

HeadTracker::~HeadTracker() {
  // The watcher is joined before the tracker is torn down, so it cannot act on a half-destroyed
  // record.
  std::unique_ptr<WatchHandle> w;
  {
    std::lock_guard lock(watch_mutex);
    w = std::move(watch_handle);
  }
  w.reset();
  std::lock_guard lock(running_mutex);
  running.reset();
}

bool HeadTracker::tracker_alive() {
  std::lock_guard lock(running_mutex);
  return running && running->alive();
}

HeadTrackerStatus HeadTracker::status() {
  HeadTrackerStatus copy;
  {
    std::lock_guard lock(shared->status_mutex);
    copy = shared->status;
  }
  // Liveness and headset are asked afresh over the copied status, after status_mutex is released,
  // so the locks do not nest and a slow Bluetooth answer blocks no other status reader.
  copy.active = tracker_alive();
  copy.headset = connected_headset(system.bluetooth);
  return copy;
}

void HeadTracker::recenter() { shared->recenter_request.exchange(true); }

void HeadTracker::set_shaping(float deadzone, float strength, float recenter) {
  std::lock_guard lock(shared->shaping_mutex);
  shared->shaping = clamp_shaping(deadzone, strength, recenter);
}

void HeadTracker::stop(const HeadPoseTarget& pose) {
  std::unique_ptr<RunningTracker> taken;
  {
    // Only the move happens under the lock; the join comes after it, so tracker_alive does not
    // wait for the thread to end.
    std::lock_guard lock(running_mutex);
    taken = std::move(running);
  }
  pose.reset();
  taken.reset();  // stops and joins; the thread publishes the idle status as it ends
  {
    std::lock_guard lock(shared->status_mutex);
    shared->status = HeadTrackerStatus{};
  }
  pose.reset();  // whatever the thread wrote before it ended
}

Result<std::string> HeadTracker::start(const HeadPoseTarget& pose, const HeadPoseEmitter& emit) {
  if (!shared->enabled) return make_error("head tracking is switched off");
  std::lock_guard start(start_lock);
  {
    std::lock_guard lock(running_mutex);
    // A thread that ended by itself leaves its handle here; it fails this test and stop below
    // joins it.
    if (running && running->alive()) return running->name;
  }
  stop(pose);
  auto device = find_head_tracker(system, find_state);
  if (!device) return device.error();
  // Tested again because the find can sleep for 13 seconds (5, then eight times 1), and tracking
  // may be switched off meanwhile.
  if (!shared->enabled) {
    device->handle->close();
    return make_error("head tracking is switched off");
  }
  auto tracker = spawn_tracker_thread(std::move(*device), shared, pose, emit);
  if (!tracker) return tracker.error();
  std::string name = (*tracker)->name;
  // Declared outside the inner block so that a replaced tracker is joined after running_mutex is
  // released.
  std::unique_ptr<RunningTracker> previous;
  {
    std::lock_guard lock(running_mutex);
    previous = std::exchange(running, std::move(*tracker));
  }
  return name;
}

}  // namespace ondara::head
