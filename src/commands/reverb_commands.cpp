#include "commands/reverb_commands.h"

#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/layers/music_layer_operations.h"
#include "audio/reverb/traced_rays.h"

namespace ondara::commands {

CommandAnswer get_traced_rays(CommandCall& call) {
  auto engine = call.engine();
  const auto speakers = call.arg<std::vector<SpeakerAt>>("speakers");
  if (call.failed()) return call.rejection();
  if (speakers.size() > kMostTracedSpeakers) return make_error("get_traced_rays: at most 64 speakers");
  return answer_string(traced_rays_json(*engine->engine, speakers));
}

CommandAnswer apply_music_layers(CommandCall& call) {
  auto engine = call.engine();
  const auto layers_json = call.arg<std::string>("layersJson");
  if (call.failed()) return call.rejection();
  auto ids = ondara::apply_music_layers(*engine->engine, layers_json);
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
