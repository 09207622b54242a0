/*
 * Hands music-layer calls from the page to the engine functions of the same names; applying layers
 * answers their ids as a string, clearing them answers null.
 */
#include "commands/reverb_commands.h"

#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/layers/music_layer_operations.h"

namespace ondara::commands {

CommandAnswer apply_music_layers(CommandCall& call) {
  auto engine = call.engine();
  const auto layers_json = call.arg<std::string>("layersJson");
  if (call.failed()) return call.rejection();
  auto ids = ondara::apply_music_layers(*engine->engine, layers_json);
  // A failed result holds no ids, so its error leaves here before the dereference.
  if (!ids) return ids.error();
  return answer_string(*ids);
}

CommandAnswer clear_music_layers(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  ondara::clear_music_layers(*engine->engine);
  return answer_null();
}

}  // namespace ondara::commands
