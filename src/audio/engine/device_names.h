#pragma once
// Device names as the interface sees them: a device's display name, numbered
// " (n)" for the n-th repeat within one direction's list, is its only identity
// across the command interface. Every call enumerates afresh; nothing is
// cached.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/device_layer.h"

namespace ondara {

// The friendly name, else the description, else none.
std::optional<std::string> device_name(const platform::AudioDevice& device);

// Numbers `name` against the names seen so far in this pass, then records it.
std::string push_numbered_name(std::vector<std::string>& seen, const std::string& name);

// The numbered names of the devices of `direction`, in enumeration order;
// devices without a name are skipped. `seen` carries the pass's names.
std::vector<std::string> collect_device_names(std::span<const platform::AudioDevice> devices,
                                              platform::DeviceDirection direction,
                                              std::vector<std::string>& seen);

// The bodies of list_input_devices and list_output_devices: empty when the
// enumeration fails.
std::vector<std::string> input_device_names(const platform::AudioDeviceLayer& layer);
std::vector<std::string> output_device_names(const platform::AudioDeviceLayer& layer);

// The device of `direction` whose numbered name equals `wanted` exactly.
std::optional<platform::AudioDevice> find_device_by_name(
    std::span<const platform::AudioDevice> devices, platform::DeviceDirection direction,
    std::string_view wanted);

// The first input whose name, lower-cased, contains a known virtual loopback
// fragment; none when there is none or the enumeration fails.
std::optional<platform::AudioDevice> find_virtual_input_device(
    const platform::AudioDeviceLayer& layer);
std::optional<platform::AudioDevice> find_virtual_input_device(
    std::span<const platform::AudioDevice> devices);

}  // namespace ondara
