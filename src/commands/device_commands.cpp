#include "commands/device_commands.h"

#include <algorithm>

#include "audio/engine/audio_engine.h"
#include "audio/engine/device_names.h"

namespace ondara::commands {

using platform::AudioDevice;
using platform::DeviceDirection;

CommandAnswer list_input_devices(CommandCall& call) {
  auto devices = call.devices();
  if (call.failed()) return call.rejection();
  return answer_strings(input_device_names(*devices));
}

CommandAnswer list_output_devices(CommandCall& call) {
  auto devices = call.devices();
  if (call.failed()) return call.rejection();
  return answer_strings(output_device_names(*devices));
}

// Sets the sound server's volume of the pinned output device, else of the
// default one. A pinned name is matched exactly against the numbered display
// names, so a name that is part of another device's name never changes that
// device.
CommandAnswer set_output_volume(CommandCall& call) {
  auto engine = call.engine();
  const float scalar = call.arg<float>("scalar");
  if (call.failed()) return call.rejection();
  const platform::AudioDeviceLayer& layer = engine->devices;

  std::optional<AudioDevice> device;
  if (const std::optional<std::string> pinned = engine->pinned_output_device()) {
    auto listed = layer.list_devices();
    if (!listed) return listed.error();
    device = find_device_by_name(*listed, DeviceDirection::Output, *pinned);
    if (!device) return make_error("no render endpoint matching '" + *pinned + "'");
  } else {
    auto fallback = layer.default_device(DeviceDirection::Output);
    if (!fallback || !*fallback) return make_error("no output device selected");
    device = **fallback;
  }
  Result<void> set = layer.set_output_volume(*device, std::clamp(scalar, 0.0f, 1.0f));
  if (!set) return set.error();
  return answer_null();
}

// The pins are stored as given: not checked against the device list, trimmed
// or case-folded. They take effect at the next opening of a stream.
CommandAnswer set_input_device(CommandCall& call) {
  auto engine = call.engine();
  auto name = call.arg<std::optional<std::string>>("deviceName");
  if (call.failed()) return call.rejection();
  engine->set_input_device(std::move(name));
  return answer_null();
}

CommandAnswer set_output_device(CommandCall& call) {
  auto engine = call.engine();
  auto name = call.arg<std::optional<std::string>>("deviceName");
  if (call.failed()) return call.rejection();
  engine->set_output_device(std::move(name));
  return answer_null();
}

}  // namespace ondara::commands
