#pragma once
// The head tracker's process-wide state ("tracker"): whether tracking is
// wanted, the tracker thread, the status the interface is shown, the pose
// shaping, a pending recenter and the watcher thread; and the operations on
// it. Locks: start_lock before running; status, shaping, running and watch
// are never held together (the watcher emits while holding status).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "head/find_tracker.h"
#include "head/pose_filter.h"
#include "util/result.h"

namespace ondara::head {

inline constexpr std::string_view kProblemText =
    "Headphones connected, but the system keeps the head tracker from Ondara. Repair below.";

struct HeadTrackerStatus {
  bool active = false;
  std::optional<std::string> device;
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
  std::optional<std::string> problem;
  std::optional<std::string> headset;
  bool operator==(const HeadTrackerStatus&) const = default;
};

// {"active":…,"device":…,"yaw":…,"pitch":…,"roll":…,"problem":…,"headset":…}
std::string write_head_tracker_status(const HeadTrackerStatus& s);

// Where the pose goes: the spatial scene of the audio engine.
struct HeadPoseTarget {
  // Seconds from the tracker to the ear: queued output over the rate plus
  // the device and sensor delays. Takes the engine lock.
  std::function<float()> latency;
  // Turns the scene by yaw and pitch (degrees). Takes the engine lock.
  std::function<void(float yaw, float pitch)> write;
  // Straight ahead again, the room scene included. Takes the engine lock.
  std::function<void()> reset;
};

// Sends the "head-pose" event with a status; failures are ignored.
using HeadPoseEmitter = std::function<void(const HeadTrackerStatus&)>;

// A stop flag that a sleeping thread wakes up for.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stopped{false};
  void stop();
  // Sleeps up to `d`; answers true when stopped.
  bool wait_for(std::chrono::milliseconds d);
};

struct RunningTracker {
  std::string name;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<std::atomic<bool>> finished;
  std::thread thread;
  bool alive() const { return !finished->load(); }
  ~RunningTracker();  // stops and joins
};

struct WatchHandle {
  std::shared_ptr<StopSignal> stop;
  std::thread thread;
  ~WatchHandle();  // stops and joins
};

// What the threads share with the record.
struct HeadTrackerShared {
  std::atomic<bool> enabled{false};
  std::atomic<bool> recenter_request{false};
  std::mutex status_mutex;
  HeadTrackerStatus status;
  std::mutex shaping_mutex;
  HeadShaping shaping;
};

struct HeadTracker {
  explicit HeadTracker(TrackerSystem system);
  ~HeadTracker();

  TrackerSystem system;
  std::shared_ptr<HeadTrackerShared> shared = std::make_shared<HeadTrackerShared>();
  std::mutex running_mutex;
  std::unique_ptr<RunningTracker> running;
  std::mutex start_lock;
  FindState find_state;  // under start_lock
  std::mutex watch_mutex;
  std::unique_ptr<WatchHandle> watch_handle;

  HeadTrackerStatus status();
  void recenter();
  void set_shaping(float deadzone, float strength, float recenter);
  void stop(const HeadPoseTarget& pose);
  Result<std::string> start(const HeadPoseTarget& pose, const HeadPoseEmitter& emit);
  void watch(bool on, const HeadPoseTarget& pose, const HeadPoseEmitter& emit);

  bool tracker_alive();
};

// Starts the "ondara-head-tracker" thread on an open device.
Result<std::unique_ptr<RunningTracker>> spawn_tracker_thread(TrackerDevice device,
                                                             std::shared_ptr<HeadTrackerShared> shared,
                                                             HeadPoseTarget pose, HeadPoseEmitter emit);

}  // namespace ondara::head
