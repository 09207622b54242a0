#pragma once
// What the HID device nodes say about a Sony headset's sensor, without
// opening anything: read from sysfs and the device folder. The roots are
// parameters so tests can lay out a tree of their own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondara::head {

struct SystemPaths {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

struct NodeProbe {
  // The HID device name ("0005:054C:0E80.0001") of the first sensor
  // collection this user cannot use: its hidraw node is missing or refuses us.
  std::optional<std::string> failed_node;
  bool service_node = false;  // a Sony Bluetooth HID device exists
  bool collection = false;    // one of them carries the head-tracker collection
  bool operator==(const NodeProbe&) const = default;
};

// One Sony Bluetooth HID device as sysfs shows it.
struct SonyHidNode {
  std::string name;                 // "0005:054C:0E80.0001"
  std::filesystem::path sys_dir;    // its folder under bus/hid/devices
  // Its descriptor holds page 0x20, usage 0xE1; or it has no driver, and so
  // no descriptor to show, and may hold it.
  bool tracker_collection = false;
  std::optional<std::filesystem::path> hidraw;  // "/dev/hidraw3" when the kernel made one
  std::optional<std::string> driver;            // the driver bound to it, if any
};

std::vector<SonyHidNode> list_sony_hid_nodes(const SystemPaths& paths);

// Never fails: an unreadable tree is an empty probe.
NodeProbe probe_tracker_nodes(const SystemPaths& paths);

bool is_head_tracking_headset(const std::string& name);

}  // namespace ondara::head
