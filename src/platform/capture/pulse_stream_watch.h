#pragma once
#include <functional>

#include "platform/audio/pulse_device_layer.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// Subscribes to new sink inputs on a connection with its own main-loop
// thread; `place` runs on that thread, and the move it asks for is made on
// that connection.
Result<StreamWatchPtr> watch_new_streams(const PulseLayerOptions& options, StreamPlacer place,
                                         StreamsChanged changed);

}  // namespace ondara::platform::pulse
