/*
 * Carries the page's upmix and listener settings to the engine, one engine function per command. A
 * failed read of the engine or an argument rejects the call before the engine is touched. The
 * setters apply no limits of their own and answer null.
 */
#include "commands/spatial_commands.h"

#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/spatial_operations.h"

namespace ondara::commands {

CommandAnswer set_upmix_mode(CommandCall& call) {
  auto engine = call.engine();
  const auto mode = call.arg<std::string>("mode");
  if (call.failed()) return call.rejection();
  // The mode name is not checked here and no result is looked at, so null means the call was
  // handed on, not that the name was known.
  ondara::set_upmix_mode(*engine->engine, mode);
  return answer_null();
}

CommandAnswer set_upmix_width(CommandCall& call) {
  auto engine = call.engine();
  const float width = call.arg<float>("width");
  if (call.failed()) return call.rejection();
  ondara::set_upmix_width(*engine->engine, width);
  return answer_null();
}

CommandAnswer set_upmix_depth(CommandCall& call) {
  auto engine = call.engine();
  const float depth = call.arg<float>("depth");
  if (call.failed()) return call.rejection();
  ondara::set_upmix_depth(*engine->engine, depth);
  return answer_null();
}

CommandAnswer get_upmix_info(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(upmix_info_json(*engine->engine));
}

CommandAnswer set_spatial_profile(CommandCall& call) {
  auto engine = call.engine();
  // The fields are gathered first and handed over together, so a failed argument cannot leave the
  // engine with a partly new profile.
  SpatialProfile profile;
  profile.head_radius = call.arg<float>("headRadius");
  profile.cue_strength = call.arg<float>("cueStrength");
  profile.pinna_scale = call.arg<float>("pinnaScale");
  if (call.failed()) return call.rejection();
  ondara::set_spatial_profile(*engine->engine, profile);
  return answer_null();
}

}  // namespace ondara::commands
