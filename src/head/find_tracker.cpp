#include "head/find_tracker.h"

#include <thread>

#include "head/head_log.h"
#include "util/log.h"

namespace ondara::head {
namespace {


// Cycles every connected head-tracking headset not yet cycled during this
// connection; answers whether one came back. What it found goes to `said`.
bool cycle_headsets(const TrackerSystem& system, FindState& state, std::vector<std::string>& said) {
  if (!system.bluetooth.has_adapter()) {
    said.push_back("repair: no Bluetooth radio");
    return false;
  }
  auto devices = system.bluetooth.devices();
  if (!devices || devices->empty()) {
    said.push_back("repair: no Bluetooth devices enumerated");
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
    said.push_back("repair: HID service enable on " + d.name + " -> " + (result ? "0" : "1"));
    enabled = enabled || result.ok();
  }
  if (!enabled) {
    std::string list;
    for (const auto& s : seen) list += (list.empty() ? "" : ", ") + s;
    said.push_back("repair: no connected Sony head-tracking headset to act on; Bluetooth sees: " + list);
  }
  return enabled;
}

// An attempt's lines are said when they differ from the last attempt's (a
// condition starts or changes), not again every 30 s while it lasts.
void say_condition(FindState& state, std::vector<std::string> lines) {
  if (lines == state.said) return;
  for (const auto& line : lines) log_head(line);
  state.said = std::move(lines);
}

// The collection is there again: the condition said last has ended.
void condition_ended(FindState& state) {
  if (state.said.empty()) return;
  log_head("collection present again: cycling of the headset's HID service ends");
  state.said.clear();
}

// A scan that found no tracker, said when its line changes.
void say_scan(FindState& state, const std::string& line) {
  if (line.empty() || line == state.scan_said) return;
  log_head(line);
  state.scan_said = line;
}

}  // namespace

Result<TrackerDevice> find_head_tracker(const TrackerSystem& system, FindState& state) {
  std::string nothing_found;
  auto device = scan_hid_for_tracker(system.hid, &nothing_found);
  if (device) {
    state.scan_said.clear();
    condition_ended(state);
    return device;
  }
  say_scan(state, nothing_found);
  const Error e = device.error();

  const NodeProbe probe = probe_tracker_nodes(system.paths);
  if (probe.failed_node || probe.collection) {
    condition_ended(state);
    return e;
  }

  const int64_t now = system.now_seconds();
  const int64_t since = now >= state.last_cycle ? now - state.last_cycle : 0;
  if (since < 30) return e;
  state.last_cycle = now;

  std::vector<std::string> said{std::string("HID service node ") +
                                (probe.service_node ? "present" : "absent") +
                                ", collection missing: cycling the headset's HID service"};
  const bool cycled = cycle_headsets(system, state, said);
  say_condition(state, std::move(said));
  if (!cycled) return e;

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
