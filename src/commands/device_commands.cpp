#include "commands/device_commands.h"

#include "audio/engine/audio_engine.h"
#include "audio/engine/device_names.h"

namespace ondara::commands {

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
