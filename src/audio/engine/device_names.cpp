/*
 * Turns the device layer's enumeration into display names and names back into devices. Listing and
 * lookup both number repeats through push_numbered_name while walking the devices in order, so a
 * lookup sees the names the list showed as long as the enumeration has not changed. The virtual
 * cable search compares unnumbered names instead.
 */
#include "audio/engine/device_names.h"

#include <algorithm>
#include <array>

namespace ondara {

namespace {

using platform::AudioDevice;
using platform::DeviceDirection;

// Capture sides of virtual cables, the program's own last.
constexpr std::array<std::string_view, 5> kVirtualLoopbackFragments = {
    "cable output", "blackhole", "voicemeeter out", "vb-audio point", "ondara audio"};

// Changes A to Z only, so other bytes, such as those of accented UTF-8 letters, stay as they are
// whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> names_of(const platform::AudioDeviceLayer& layer,
                                  DeviceDirection direction) {
  auto devices = layer.list_devices();
  if (!devices) return {};
  std::vector<std::string> seen;
  return collect_device_names(*devices, direction, seen);
}

}  // namespace

std::optional<std::string> device_name(const AudioDevice& device) {
  if (device.friendly_name) return device.friendly_name;
  return device.description;
}

std::string push_numbered_name(std::vector<std::string>& seen, const std::string& name) {
  // Counts unnumbered names, since that is what seen receives: three devices called Speakers
  // become Speakers, Speakers (2) and Speakers (3).
  const auto repeats = std::count(seen.begin(), seen.end(), name);
  seen.push_back(name);
  if (repeats == 0) return name;
  return name + " (" + std::to_string(repeats + 1) + ")";
}

std::vector<std::string> collect_device_names(std::span<const AudioDevice> devices,
                                              DeviceDirection direction,
                                              std::vector<std::string>& seen) {
  std::vector<std::string> names;
  for (const auto& device : devices) {
    if (device.direction != direction) continue;
    if (auto name = device_name(device)) names.push_back(push_numbered_name(seen, *name));
  }
  return names;
}

std::vector<std::string> input_device_names(const platform::AudioDeviceLayer& layer) {
  return names_of(layer, DeviceDirection::Input);
}

std::vector<std::string> output_device_names(const platform::AudioDeviceLayer& layer) {
  return names_of(layer, DeviceDirection::Output);
}

std::optional<AudioDevice> find_device_by_name(std::span<const AudioDevice> devices,
                                               DeviceDirection direction, std::string_view wanted) {
  std::vector<std::string> seen;
  for (const auto& device : devices) {
    // Devices of the other direction must not reach the numbering: an output called Headset
    // counted here would turn the input Headset into Headset (2), a name the input list never
    // showed.
    if (device.direction != direction) continue;
    auto name = device_name(device);
    if (!name) continue;
    if (push_numbered_name(seen, *name) == wanted) return device;
  }
  return std::nullopt;
}

std::optional<AudioDevice> find_virtual_input_device(const platform::AudioDeviceLayer& layer) {
  auto devices = layer.list_devices();
  if (!devices) return std::nullopt;
  return find_virtual_input_device(*devices);
}

std::optional<AudioDevice> find_virtual_input_device(std::span<const AudioDevice> devices) {
  // Devices form the outer loop, so the earliest listed input that matches any fragment wins,
  // whatever that fragment's place in the array.
  for (const auto& device : devices) {
    if (device.direction != DeviceDirection::Input) continue;
    auto name = device_name(device);
    if (!name) continue;
    const std::string lower = ascii_lower(*name);
    for (auto fragment : kVirtualLoopbackFragments) {
      if (lower.find(fragment) != std::string::npos) return device;
    }
  }
  return std::nullopt;
}

}  // namespace ondara
