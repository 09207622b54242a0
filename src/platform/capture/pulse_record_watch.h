#pragma once
#include "platform/audio/pulse_device_layer.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// A connection of its own, driven on the caller's thread, subscribed to the
// record streams' events: `wait` sleeps in the socket until one arrives.
Result<RecordingWatchPtr> watch_recording(const PulseLayerOptions& options);

}  // namespace ondara::platform::pulse
