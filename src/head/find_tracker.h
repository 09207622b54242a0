#pragma once
// Finding a usable tracker: scan the HID nodes; when the headset's sensor
// collection is missing altogether, power-cycle the connected headset's HID
// profile once (at most every 30 s, once per connection) and scan again. A
// condition that keeps the attempts failing is logged once when it starts
// (or changes) and once when it ends, not at every attempt.
// Callers hold the head tracker's start lock, so two finds never overlap.
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "head/node_probe.h"
#include "head/tracker_device.h"
#include "platform/bluetooth/bluetooth_layer.h"
#include "platform/hid/hid_layer.h"

namespace ondara::head {

struct TrackerSystem {
  platform::HidLayer hid;
  platform::BluetoothLayer bluetooth;
  SystemPaths paths;
  // Whole seconds since 1970, and a pause; tests replace both.
  std::function<int64_t()> now_seconds;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The watcher's step: it looks every third one.
  std::chrono::milliseconds watch_tick{1000};
};

TrackerSystem real_tracker_system();

// State kept between finds (under the start lock).
struct FindState {
  int64_t last_cycle = 0;
  std::set<std::string> cycled;  // devices cycled during their current connection
  std::vector<std::string> said;  // the last attempt's lines, while its condition lasts
  std::string scan_said;          // the last scan's line when it found nothing
};

Result<TrackerDevice> find_head_tracker(const TrackerSystem& system, FindState& state);

// The name of the first connected head-tracking headset, if any.
std::optional<std::string> connected_headset(const platform::BluetoothLayer& bluetooth);

}  // namespace ondara::head
