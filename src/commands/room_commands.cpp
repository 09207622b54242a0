/*
 * Turns the page's room calls into engine calls. Each command takes the engine handle and its
 * arguments first, checks call.failed() once, and only then uses the handle. Where the engine
 * function returns a result, its error is passed on; the other setter simply answers null, and the
 * getters answer a number or a JSON text as a string.
 */
#include "commands/room_commands.h"

#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/room_operations.h"

namespace ondara::commands {

CommandAnswer set_virtual_room(CommandCall& call) {
  auto engine = call.engine();
  const auto text = call.arg<std::string>("roomJson");
  if (call.failed()) return call.rejection();
  // The room text goes on unparsed, so one that the engine function turns down comes back as that
  // function's error and not as a rejection of the call.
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

namespace {

// Move is a callable taking the engine, a source id and x, y, z, whose result tests false on
// failure and then offers error(). All four arguments are read before the check, so a failed read
// stops the call before any source moves.
template <typename Move>
CommandAnswer move_room_source(CommandCall& call, Move move) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const float x = call.arg<float>("x");
  const float y = call.arg<float>("y");
  const float z = call.arg<float>("z");
  if (call.failed()) return call.rejection();
  if (auto done = move(*engine->engine, id, x, y, z); !done) return done.error();
  return answer_null();
}

}  // namespace

CommandAnswer set_source_position(CommandCall& call) {
  // The qualifier is needed: the bare name would mean this command itself, which has another
  // signature.
  return move_room_source(call, ondara::set_source_position);
}

CommandAnswer set_source_target_position(CommandCall& call) {
  return move_room_source(call, ondara::set_source_target_position);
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

CommandAnswer get_room_acoustics(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(ondara::room_acoustics_json(*engine->engine));
}

CommandAnswer get_reflection_paths(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(ondara::reflection_paths_json(*engine->engine));
}

}  // namespace ondara::commands
