#pragma once
// Device queries and sink volume over a short-lived PulseAudio connection.
#include <pulse/proplist.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/device_layer.h"
#include "platform/audio/pulse_device_layer.h"
#include "util/result.h"

namespace ondara::platform::pulse {

// Sinks (outputs) then sources (inputs), each in the server's order.
Result<std::vector<AudioDevice>> list_devices(const PulseLayerOptions& options);
Result<std::optional<AudioDevice>> default_device(const PulseLayerOptions& options,
                                                  DeviceDirection direction);
// The device's own rate and up to two of its channels, as float32: streams
// ask for float and the server converts.
Result<StreamConfig> default_config(const PulseLayerOptions& options, const AudioDevice& device,
                                    DeviceDirection direction);
Result<void> set_output_volume(const PulseLayerOptions& options, const AudioDevice& device,
                               float scalar);
Result<float> output_volume(const PulseLayerOptions& options, const AudioDevice& device);

// A property's value; empty when it is absent.
std::string property(const pa_proplist* properties, const char* key);
// "device.class"; PipeWire's null sinks report none and are "abstract" here,
// as PulseAudio's are.
std::string device_class(const pa_proplist* properties);
// The value of `key` in a module's argument string (key=value pairs,
// values optionally quoted); empty when absent.
std::string module_argument_value(std::string_view arguments, std::string_view key);

}  // namespace ondara::platform::pulse
