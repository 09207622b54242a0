#pragma once
// The render-endpoint layer: the sound server's playback devices (sinks) as
// the routing code sees them, the default output, and each sink's volume.
// A plain struct of closures with two makers: PulseAudio
// (pulse_routing_layer.h) and an in-memory simulation that tests drive
// (simulated_routing_layer.h). Every closure is safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::platform {

struct RenderSink {
  std::string name;  // the server's sink name: the endpoint id
  // The sink's description; none when the server gives none.
  std::optional<std::string> description;
  // What says how the adapter is connected, each empty when not reported:
  // "device.bus" ("usb", "pci", "bluetooth", …), "device.api" ("alsa",
  // "bluez", …) and "device.class" ("sound", "abstract" for null sinks,
  // "filter" for remaps and effects).
  std::string bus;
  std::string api;
  std::string device_class;
};

struct SinkVolume {
  float scalar = 0.0f;  // loudest channel / norm; above 1 when amplified
  float db = 0.0f;      // the same on the software dB scale (-inf at 0)
  bool muted = false;
};

// The default sink as one reading.
struct DefaultSinkState {
  std::string name;
  std::optional<std::string> description;  // none when it cannot be read
  SinkVolume volume;
};

struct RoutingLayer {
  // Every sink in the server's order.
  std::function<Result<std::vector<RenderSink>>()> list_sinks;
  // The default sink's name; fails when there is none.
  std::function<Result<std::string>()> default_sink_name;
  // Asks the server to make the sink the default output.
  std::function<Result<void>(const std::string& name)> set_default_sink;
  std::function<Result<SinkVolume>(const std::string& name)> sink_volume;
  // Every channel to `scalar` (clamped to 0…1 by the layer).
  std::function<Result<void>(const std::string& name, float scalar)> set_sink_volume;
  // The default sink's name, description and volume in one exchange, for
  // polling several times a second: fails when there is no default sink or
  // its volume cannot be read.
  std::function<Result<DefaultSinkState>()> default_sink_state;
};

}  // namespace ondara::platform
