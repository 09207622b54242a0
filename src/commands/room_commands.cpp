#include "commands/room_commands.h"

#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/room_operations.h"

namespace ondara::commands {

CommandAnswer set_virtual_room(CommandCall& call) {
  auto engine = call.engine();
  const auto text = call.arg<std::string>("roomJson");
  if (call.failed()) return call.rejection();
  if (auto done = ondara::set_virtual_room(*engine->engine, text); !done) return done.error();
  return answer_null();
}

CommandAnswer set_room_material(CommandCall& call) {
  auto engine = call.engine();
  const auto surface = call.arg<std::string>("surface");
  const auto material = call.arg<std::string>("material");
  if (call.failed()) return call.rejection();
  if (auto done = ondara::set_room_material(*engine->engine, surface, material); !done)
    return done.error();
  return answer_null();
}

CommandAnswer set_reverb_amount(CommandCall& call) {
  auto engine = call.engine();
  const float amount = call.arg<float>("amount");
  if (call.failed()) return call.rejection();
  ondara::set_reverb_amount(*engine->engine, amount);
  return answer_null();
}

CommandAnswer get_reverb_amount(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_f32(ondara::reverb_amount(*engine->engine));
}

}  // namespace ondara::commands
