// The "ondara-head-tracker" thread: streams the sensor's reports through the
// pose filter into the spatial scene, the status and every third packet's
// "head-pose" event, until stopped, switched off or the headset goes.
#include <chrono>
#include <cstdio>

#include "head/head_tracker.h"
#include "util/format.h"
#include "head/head_log.h"
#include "util/log.h"
#include "util/threads.h"

namespace ondara::head {
namespace {

using Clock = std::chrono::steady_clock;
// Counts failures in a row: the 21st ends the stream, while one good report starts the count
// again. An empty read is not a failure.
constexpr int kMaxFailedReads = 21;


double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Failures here are only logged; stream() goes on to read whatever the outcome.
void enable_streaming(const TrackerDevice& device) {
  const HidReportDescriptor& d = device.descriptor;
  if (d.feature_length <= 1) {
    log_head("feature report too short");
    return;
  }
  std::vector<uint8_t> report(d.feature_length, 0);
  report[0] = 1;
  // Read first to keep the fields we do not write; without it the defaults go.
  if (auto got = device.handle->get_feature(report); !got)
    log_head("get feature report failed: " + got.error_text());
  // The read may have overwritten the buffer, so the report id is put in again before sending.
  report[0] = 1;
  set_selector(d, 1, kReportingAllEvents, report);
  set_selector(d, 1, kPowerStateD0, report);
  set_usage_value(d, 1, kReportInterval, 10, report);
  if (auto sent = device.handle->set_feature(report))
    log_head("streaming enabled on " + device.name);
  else
    log_head("set feature report failed: " + sent.error_text());
}

void log_packet(uint32_t n, const uint8_t* data, size_t bytes, size_t input_length, const TrackerSample& s) {
  std::string hex;
  // Stops at the shorter of the two lengths, so bytes beyond those received are not shown.
  for (size_t i = 0; i < std::min(input_length, bytes); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", data[i]);
    hex += (i ? " " : "") + std::string(b);
  }
  log_head("packet " + std::to_string(n) + ": " + std::to_string(bytes) + " bytes, id " + std::to_string(data[0]) +
           ", hex " + hex);
  std::string raw = "[";
  for (size_t i = 0; i < 6; ++i) raw += (i ? ", " : "") + std::to_string(s.raw[i]);
  raw += "]";
  log_head("  raw i16 " + raw + " -> rot " + format_fixed(s.rotation[0], 3) + " " + format_fixed(s.rotation[1], 3) +
           " " + format_fixed(s.rotation[2], 3) + " rad, vel " + format_fixed(s.velocity[0], 2) + " " +
           format_fixed(s.velocity[1], 2) + " " + format_fixed(s.velocity[2], 2) + " rad/s, counter " +
           std::to_string(s.counter));
}

// What the thread works on. The stop signal and the finished flag are shared with the
// RunningTracker: one carries the request in, the other the news out.
struct TrackerRun {
  TrackerDevice device;
  std::shared_ptr<HeadTrackerShared> shared;
  HeadPoseTarget pose;
  HeadPoseEmitter emit;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<std::atomic<bool>> finished;

  void stream();
  void exit_steps();
};

// Each return leads to exit_steps in the thread function, so none of them cleans up here.
void TrackerRun::stream() {
  enable_streaming(device);
  const auto t0 = Clock::now();
  const size_t input_length = device.descriptor.input_length;
  // parse_sample reads up to byte 13 without checking, so a shorter layout must end here.
  if (input_length < kMinInputReport) {
    log_head("input report is " + std::to_string(input_length) + " bytes, need 14; not the layout we understand");
    return;
  }
  std::vector<uint8_t> buffer(std::min(input_length, platform::kMaxReportBytes), 0);
  // Zero for the filter's time; the packet rate is measured from t0 instead.
  const auto t1 = Clock::now();
  PoseFilter filter;
  uint32_t good_packets = 0, logged_packets = 0, event_phase = 0;
  int failures = 0;

  while (!stop->stopped) {
    auto got = device.handle->read(buffer.data(), buffer.size(), 100);
    if (got && *got == 0) continue;  // nothing within the slice: look at the stop flag again
    if (!got || *got < kMinInputReport) {
      if (++failures >= kMaxFailedReads) return;
      continue;
    }
    failures = 0;
    // Equality makes this log once, at the hundredth packet: 2 seconds gives 50.0 Hz. The floor of
    // 0.001 prevents a division by zero.
    if (++good_packets == 100)
      log_head("measured packet rate: " + format_fixed(100.0 / std::max(seconds_since(t0), 0.001), 1) +
               " Hz over the first 100 packets");
    const TrackerSample sample = parse_sample(device, buffer.data());
    if (logged_packets < 4) log_packet(++logged_packets, buffer.data(), *got, input_length, sample);
    // Checked before filtering, so a packet that arrives after switching off no longer moves the
    // scene. Raising the stop signal also tells its other holders.
    if (!shared->enabled) {
      stop->stop();
      return;
    }
    PoseInput in;
    {
      // Held just long enough to copy the settings; the filter runs without the lock.
      std::lock_guard lock(shared->shaping_mutex);
      in.shaping = shared->shaping;
    }
    // Reads and clears in one step, so a request made at the same moment is kept for the next
    // packet instead of being lost. Several requests before one packet count as one.
    in.recenter = shared->recenter_request.exchange(false);
    in.latency = pose.latency();
    in.rotation = sample.rotation;
    in.velocity = sample.velocity;
    in.counter = sample.counter;
    in.time = seconds_since(t1);
    const PoseOutput out = filter.step(in);
    pose.write(std::clamp(out.yaw, -180.0f, 180.0f), out.pitch);
    HeadTrackerStatus status{true, device.name, out.yaw, out.pitch, out.roll, std::nullopt, device.name};
    {
      std::lock_guard lock(shared->status_mutex);
      shared->status = status;
    }
    // The phase runs 1, 2, 0, so events go out on packets 3, 6, 9 and so on.
    event_phase = (event_phase + 1) % 3;
    if (event_phase == 0) emit(status);
  }
}

// The order matters: the idle status is stored before finished turns true, so whoever sees the
// flag finds that status in place, and the event comes last.
void TrackerRun::exit_steps() {
  device.handle->close();
  pose.reset();
  HeadTrackerStatus idle;
  {
    std::lock_guard lock(shared->status_mutex);
    shared->status = idle;
  }
  *finished = true;  // no longer tracking, whatever the thread still does
  emit(idle);
}

}  // namespace

Result<std::unique_ptr<RunningTracker>> spawn_tracker_thread(TrackerDevice device,
                                                             std::shared_ptr<HeadTrackerShared> shared,
                                                             HeadPoseTarget pose, HeadPoseEmitter emit) {
  // Makes the first packet re-centre the view. It must be set before shared is moved into the run
  // below.
  shared->recenter_request = true;
  auto running = std::make_unique<RunningTracker>();
  running->name = device.name;
  running->stop = std::make_shared<StopSignal>();
  running->finished = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own reference, so the run outlives this function; this one keeps the
  // device reachable in the catch below.
  auto run = std::make_shared<TrackerRun>(
      TrackerRun{std::move(device), std::move(shared), std::move(pose), std::move(emit), running->stop, running->finished});
  try {
    running->thread = std::thread([run] {
      set_thread_name("ondara-head-tracker");
      run->stream();
      run->exit_steps();
    });
  } catch (const std::system_error& e) {
    // The thread never ran, so exit_steps will not close the device.
    run->device.handle->close();
    return make_error(std::string("could not start the head-tracker thread: ") + e.what());
  }
  return running;
}

}  // namespace ondara::head
