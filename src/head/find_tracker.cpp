#include "head/find_tracker.h"

#include <thread>

#include "head/head_log.h"
#include "util/log.h"

namespace ondara::head {
namespace {


// Cycles every connected head-tracking headset not yet cycled during this
// connection; answers whether one came back.
bool cycle_headsets(const TrackerSystem& system, FindState& state) {
  if (!system.bluetooth.has_adapter()) {
    log_head("repair: no Bluetooth radio");
    return false;
  }
  auto devices = system.bluetooth.devices();
  if (!devices || devices->empty()) {
    log_head("repair: no Bluetooth devices enumerated");
    return false;
  }
  std::vector<std::string> seen;
  bool enabled = false;
  for (const auto& d : *devices) {
    if (!d.connected) state.cycled.erase(d.id);  // a new connection may be cycled again
    seen.push_back(d.name + (d.connected ? " (connected)" : "") + (d.remembered ? "" : " (not remembered)"));
    if (!d.connected || !is_head_tracking_headset(d.name) || state.cycled.count(d.id)) continue;
    state.cycled.insert(d.id);
    const auto result = system.bluetooth.cycle_hid_profile(d.id);
    log_head("repair: HID service enable on " + d.name + " -> " + (result ? "0" : "1"));
    enabled = enabled || result.ok();
  }
  if (!enabled) {
    std::string list;
    for (const auto& s : seen) list += (list.empty() ? "" : ", ") + s;
    log_head("repair: no connected Sony head-tracking headset to act on; Bluetooth sees: " + list);
  }
  return enabled;
}

}  // namespace

Result<TrackerDevice> find_head_tracker(const TrackerSystem& system, FindState& state) {
  auto device = scan_hid_for_tracker(system.hid);
  if (device) return device;
  const Error e = device.error();

  const NodeProbe probe = probe_tracker_nodes(system.paths);
  if (probe.failed_node || probe.collection) return e;

  const int64_t now = system.now_seconds();
  const int64_t since = now >= state.last_cycle ? now - state.last_cycle : 0;
  if (since < 30) return e;
  state.last_cycle = now;

  log_head(std::string("HID service node ") + (probe.service_node ? "present" : "absent") +
           ", collection missing: cycling the headset's HID service");
  if (!cycle_headsets(system, state)) return e;

  system.sleep(std::chrono::seconds(5));
  for (int i = 0; i < 8; ++i) {
    system.sleep(std::chrono::seconds(1));
    auto again = scan_hid_for_tracker(system.hid);
    if (again) return again;
  }
  return e;
}

// The device list first: a service that does not answer costs one call's
// time limit, not two.
std::optional<std::string> connected_headset(const platform::BluetoothLayer& bluetooth) {
  auto devices = bluetooth.devices();
  if (!devices) return std::nullopt;
  for (const auto& d : *devices)
    if (d.connected && is_head_tracking_headset(d.name))
      return bluetooth.has_adapter() ? std::optional(d.name) : std::nullopt;
  return std::nullopt;
}

}  // namespace ondara::head
