#pragma once
// The capture layer over PulseAudio (or PipeWire's pulse server) and /proc.
#include "platform/audio/pulse_device_layer.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform {

CaptureLayer make_pulse_capture_layer(PulseLayerOptions options = {});

}  // namespace ondara::platform
