/*
 * Lists the Sony Bluetooth devices on the kernel's HID bus and judges from each one's descriptor
 * and driver whether it carries the sensor collection. probe_tracker_nodes condenses that list
 * into the answers by which find_head_tracker decides whether to cycle the headset. The directory
 * walks report errors through error codes, so a missing folder shortens the list instead of
 * throwing.
 */
#include "head/node_probe.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "head/hid_descriptor.h"
#include "head/tracker_device.h"
#include "platform/hid/hid_layer.h"

namespace ondara::head {
namespace fs = std::filesystem;
namespace {

std::vector<uint8_t> read_bounded(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes;
  // Reads at most one byte beyond the limit, so that an oversized descriptor is refused by the
  // parser rather than cut to a size it would accept. A file that cannot be opened gives no bytes.
  char c;
  while (bytes.size() <= platform::kMaxReportDescriptorBytes && in.get(c)) bytes.push_back(uint8_t(c));
  return bytes;
}

bool is_sony_bluetooth(const std::string& name) {
  // "BBBB:VVVV:PPPP.NNNN", hexadecimal, as the HID bus names its devices.
  if (name.size() < 14 || name[4] != ':' || name[9] != ':') return false;
  // Only bus and vendor are compared, in upper case, so "0005:054c:0e80.0001" passes whatever its
  // product number.
  std::string upper = name.substr(0, 10);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "0005:054C:";
}

}  // namespace

std::vector<SonyHidNode> list_sony_hid_nodes(const SystemPaths& paths) {
  std::vector<SonyHidNode> nodes;
  std::error_code ec;
  const fs::path root = paths.sys / "bus/hid/devices";
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_sony_bluetooth(name)) continue;
    SonyHidNode node{name, it->path(), false, std::nullopt, std::nullopt};
    std::error_code e2;
    const fs::path driver = fs::read_symlink(it->path() / "driver", e2);
    if (!e2) node.driver = driver.filename().string();
    const std::vector<uint8_t> descriptor = read_bounded(it->path() / "report_descriptor");
    if (descriptor.empty() && !node.driver) {
      // The kernel shows a device's descriptor only while a driver holds it:
      // an unbound Sony Bluetooth device may be the sensor.
      node.tracker_collection = true;
    } else if (auto d = parse_report_descriptor(descriptor)) {
      // A descriptor that does not parse leaves the flag false, and so does an empty one with a
      // driver bound, since it holds no collections.
      node.tracker_collection = d->has_application(kSensorPage, kCustomSensorUsage);
    }
    // Opening the folder sets e2 anew, so a missing driver link above does not stop this search.
    // The first entry is taken.
    for (auto h = fs::directory_iterator(it->path() / "hidraw", e2); !e2 && h != fs::directory_iterator();
         h.increment(e2)) {
      node.hidraw = paths.dev / h->path().filename();
      break;
    }
    nodes.push_back(std::move(node));
  }
  // Directory order is not defined; sorting makes the first failing node the same one on each
  // probe.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return nodes;
}

NodeProbe probe_tracker_nodes(const SystemPaths& paths) {
  NodeProbe probe;
  for (const auto& node : list_sony_hid_nodes(paths)) {
    // Set before the collection test, so a Sony device without the sensor still counts as a
    // service node.
    probe.service_node = true;
    if (!node.tracker_collection) continue;
    probe.collection = true;
    const bool usable = node.hidraw && ::access(node.hidraw->c_str(), R_OK | W_OK) == 0;
    // The first failure stays, even when a later node turns out to be usable.
    if (!usable && !probe.failed_node) probe.failed_node = node.name;
  }
  return probe;
}

bool is_head_tracking_headset(const std::string& name) {
  static constexpr std::array<std::string_view, 8> kModels = {
      "wh-1000xm5", "wh-1000xm6", "wf-1000xm5", "wf-1000xm6", "linkbuds s", "linkbuds fit", "ult wear", "wh-ult900n"};
  std::string lower = name;
  // Only ASCII letters are lowered; bytes from 0x80 up pass unchanged, which keeps UTF-8 names
  // whole. A model may stand anywhere in the name.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
  return std::any_of(kModels.begin(), kModels.end(),
                     [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

}  // namespace ondara::head
