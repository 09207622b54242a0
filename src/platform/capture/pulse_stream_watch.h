#pragma once
#include <functional>

#include "platform/audio/pulse_device_layer.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// Subscribes to new sink inputs on a connection with its own main-loop
// thread; `on_new` runs on that thread.
Result<StreamWatchPtr> watch_new_streams(const PulseLayerOptions& options,
                                         std::function<void(uint32_t)> on_new);

}  // namespace ondara::platform::pulse
