#pragma once
// Device queries and sink volume over a short-lived PulseAudio connection.
#include <optional>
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

}  // namespace ondara::platform::pulse
