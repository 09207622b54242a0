#pragma once
// Playback and record streams. Each stream owns a connection and a threaded
// main loop whose thread runs the data callbacks; closing joins that thread.
#include "platform/audio/device_layer.h"
#include "platform/audio/pulse_device_layer.h"
#include "util/result.h"

namespace ondara::platform::pulse {

Result<AudioStreamPtr> build_output_stream(const PulseLayerOptions& options,
                                           const AudioDevice& device, const StreamConfig& config,
                                           OutputCallback data, StreamErrorCallback on_error);

Result<AudioStreamPtr> build_input_stream(const PulseLayerOptions& options,
                                          const AudioDevice& device, const StreamConfig& config,
                                          InputCallback data, StreamErrorCallback on_error);

}  // namespace ondara::platform::pulse
