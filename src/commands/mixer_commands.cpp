/*
 * Handles the calls that build and adjust the 3D mix and the listener's pose. Handlers take the
 * engine and decode their arguments first, then check call.failed() once, so the engine never sees
 * a half-decoded call. Setters answer null; getters answer a number, an array or JSON text. Errors
 * that an engine function returns are passed on as the rejection. The sources and the pose live
 * behind the engine, and nothing is kept here between calls.
 */
#include "commands/mixer_commands.h"

#include <array>
#include <optional>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/mixer_operations.h"
#include "util/json/reader.h"
#include "util/json/writer.h"

namespace ondara {

// Exactly four band gains.
struct FourGains {
  // The braces zero the gains, so a FourGains whose reading failed holds four zeros and not
  // leftover memory.
  std::array<float, 4> db{};
};

// Reads a list of any length first and then insists on four entries. The length check must come
// before the copy, which would otherwise write past the fixed array. A list of three fails with
// "invalid length 3, expected an array of length 4", and `out` stays untouched on either failure.
bool json_read(JsonReader& r, FourGains& out) {
  std::vector<float> values;
  if (!json_read(r, values)) return false;
  if (values.size() != 4)
    return json_fail(r, "invalid length " + std::to_string(values.size()) +
                            ", expected an array of length 4");
  std::copy(values.begin(), values.end(), out.db.begin());
  return true;
}

namespace commands {
namespace {

// Gathers the pose arguments shared by the two listener setters. It does not check them itself:
// the caller must ask call.failed() before using the pose.
ListenerPose read_pose(CommandCall& call) {
  ListenerPose p;
  p.x = call.arg<float>("x");
  p.y = call.arg<float>("y");
  p.z = call.arg<float>("z");
  p.azimuth = call.arg<float>("azimuth");
  return p;
}

// Writes a JSON array by hand, with a comma before each entry except the first, where i is 0.
std::string gains_json(const std::array<float, 4>& g) {
  std::string out = "[";
  for (size_t i = 0; i < 4; ++i) out += (i ? "," : "") + json_f32_text(g[i]);
  return out + "]";
}

}  // namespace

// Answers with the new source's id, which the per-source commands then take as sourceId. An absent
// channelRole becomes "auto"; the source type goes on as plain text, and an error from the engine
// function is the rejection.
CommandAnswer create_audio_source(CommandCall& call) {
  auto engine = call.engine();
  auto name = call.arg<std::string>("name");
  const auto type = call.arg<std::string>("sourceType");
  const auto role = call.arg<std::optional<std::string>>("channelRole");
  if (call.failed()) return call.rejection();
  auto id = ondara::create_audio_source(*engine->engine, std::move(name), type, role.value_or("auto"));
  if (!id) return id.error();
  return answer_u32(*id);
}

CommandAnswer delete_audio_source(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  if (call.failed()) return call.rejection();
  ondara::delete_audio_source(*engine->engine, id);
  return answer_null();
}

// The source list is JSON text sent through answer_string, the same helper that carries the plain
// log text, while get_source_eq returns its array text as the answer itself.
CommandAnswer get_all_sources(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(ondara::all_sources_json(*engine->engine));
}

// The gain goes to the engine as decoded; no range is applied at this level.
CommandAnswer set_source_gain(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const float gain = call.arg<float>("gain");
  if (call.failed()) return call.rejection();
  ondara::set_source_gain(*engine->engine, id, gain);
  return answer_null();
}

CommandAnswer set_source_mute(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const bool muted = call.arg<bool>("muted");
  if (call.failed()) return call.rejection();
  ondara::set_source_mute(*engine->engine, id, muted);
  return answer_null();
}

CommandAnswer set_source_solo(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const bool soloed = call.arg<bool>("soloed");
  if (call.failed()) return call.rejection();
  ondara::set_source_solo(*engine->engine, id, soloed);
  return answer_null();
}

// dirType is passed on as text, so this handler does not decide which kinds exist.
CommandAnswer set_source_directivity(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const auto kind = call.arg<std::string>("dirType");
  const float facing = call.arg<float>("facing");
  if (call.failed()) return call.rejection();
  ondara::set_source_directivity(*engine->engine, id, kind, facing);
  return answer_null();
}

CommandAnswer set_source_world_position(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const float x = call.arg<float>("x"), y = call.arg<float>("y"), z = call.arg<float>("z");
  if (call.failed()) return call.rejection();
  ondara::set_source_world_position(*engine->engine, id, x, y, z);
  return answer_null();
}

// Places a source by azimuth, elevation and distance, where set_source_world_position takes x, y
// and z. No conversion between the two happens here.
CommandAnswer set_source_3d_position(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const float az = call.arg<float>("azimuth"), el = call.arg<float>("elevation"),
              d = call.arg<float>("distance");
  if (call.failed()) return call.rejection();
  ondara::set_source_3d_position(*engine->engine, id, az, el, d);
  return answer_null();
}

CommandAnswer set_source_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  // FourGains makes a wrong number of bands a decoding failure, caught by the check below before
  // any band of the source changes.
  const auto gains = call.arg<FourGains>("gainsDb");
  if (call.failed()) return call.rejection();
  auto set = ondara::set_source_eq(*engine->engine, id, gains.db);
  if (!set) return set.error();
  return answer_null();
}

CommandAnswer get_source_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  if (call.failed()) return call.rejection();
  auto gains = ondara::get_source_eq(*engine->engine, id);
  if (!gains) return gains.error();
  return gains_json(*gains);
}

// Has no engine function of its own: it sets four gains of 0 dB, a factor of 10^(0/20) = 1 per
// band, and so reports the same errors as set_source_eq.
CommandAnswer reset_source_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  if (call.failed()) return call.rejection();
  auto set = ondara::set_source_eq(*engine->engine, id, {0.0f, 0.0f, 0.0f, 0.0f});
  if (!set) return set.error();
  return answer_null();
}

// Unlike the gain, mute and solo setters, this one checks the engine's result and can reject after
// the arguments have decoded.
CommandAnswer set_source_reverb_send(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  const float amount = call.arg<float>("amount");
  if (call.failed()) return call.rejection();
  auto set = ondara::set_source_reverb_send(*engine->engine, id, amount);
  if (!set) return set.error();
  return answer_null();
}

CommandAnswer get_source_reverb_send(CommandCall& call) {
  auto engine = call.engine();
  const auto id = call.arg<uint32_t>("sourceId");
  if (call.failed()) return call.rejection();
  auto send = ondara::get_source_reverb_send(*engine->engine, id);
  if (!send) return send.error();
  return answer_f32(*send);
}

CommandAnswer route_input_to_source(CommandCall& call) {
  auto engine = call.engine();
  call.arg<uint32_t>("sourceId");
  call.arg<uint8_t>("inputChannel");
  if (call.failed()) return call.rejection();
  return answer_null();
}

CommandAnswer get_layout_scale(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_f32(ondara::layout_scale_of_room(*engine->engine));
}

// No sourceId is read: the spread is one setting for the whole mixer.
CommandAnswer set_object_spread(CommandCall& call) {
  auto engine = call.engine();
  const float spread = call.arg<float>("spread");
  if (call.failed()) return call.rejection();
  ondara::set_object_spread(*engine->engine, spread);
  return answer_null();
}

// Both cues travel in one call, so a caller that changes one sends the other along with its
// current value.
CommandAnswer set_spatial_cues(CommandCall& call) {
  auto engine = call.engine();
  const float fb = call.arg<float>("frontBack"), el = call.arg<float>("elevation");
  if (call.failed()) return call.rejection();
  ondara::set_spatial_cues(*engine->engine, fb, el);
  return answer_null();
}

CommandAnswer set_spatial_emphasis(CommandCall& call) {
  auto engine = call.engine();
  const float lateral = call.arg<float>("lateral"), distance = call.arg<float>("distance");
  if (call.failed()) return call.rejection();
  ondara::set_spatial_emphasis(*engine->engine, lateral, distance);
  return answer_null();
}

CommandAnswer set_channel_balance(CommandCall& call) {
  auto engine = call.engine();
  const float balance = call.arg<float>("balance");
  if (call.failed()) return call.rejection();
  ondara::set_channel_balance(*engine->engine, balance);
  return answer_null();
}

// Takes the same four arguments as set_listener_target_position; the two differ only in the engine
// function that receives the pose.
CommandAnswer set_listener_position(CommandCall& call) {
  auto engine = call.engine();
  const ListenerPose p = read_pose(call);
  if (call.failed()) return call.rejection();
  ondara::set_listener_position(*engine->engine, p);
  return answer_null();
}

CommandAnswer set_listener_target_position(CommandCall& call) {
  auto engine = call.engine();
  const ListenerPose p = read_pose(call);
  if (call.failed()) return call.rejection();
  ondara::set_listener_target_position(*engine->engine, p);
  return answer_null();
}

CommandAnswer set_movement_smoothing(CommandCall& call) {
  auto engine = call.engine();
  const float rate = call.arg<float>("rate");
  if (call.failed()) return call.rejection();
  ondara::set_movement_smoothing(*engine->engine, rate);
  return answer_null();
}

// The pose is read from the engine at the time of the call, not from the last values sent, and
// goes out as JSON text like the source list.
CommandAnswer get_current_listener_position(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return answer_string(ondara::current_listener_json(*engine->engine));
}

}  // namespace commands
}  // namespace ondara
