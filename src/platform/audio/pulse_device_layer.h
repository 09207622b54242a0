#pragma once
// The audio device layer over PulseAudio (or PipeWire's pulse server).
// Sinks are outputs and sources inputs (monitors included), in the server's
// order. Queries open a short-lived connection on the caller's thread; every
// stream owns its own connection and main-loop thread, which closing joins.
#include <chrono>
#include <optional>
#include <string>

#include "platform/audio/device_layer.h"

namespace ondara::platform {

struct PulseLayerOptions {
  // Server address ("unix:/path/native"); none = libpulse's own choice, which
  // honours PULSE_SERVER.
  std::optional<std::string> server;
  // Upper bound for every wait on the server (connect, query, stream set-up,
  // start).
  std::chrono::milliseconds timeout{3000};
  // Requested device buffer: tlength for playback, fragsize for capture.
  std::chrono::microseconds buffer{10000};
  std::string client_name = "Ondara";
};

AudioDeviceLayer make_pulse_device_layer(PulseLayerOptions options = {});

}  // namespace ondara::platform
