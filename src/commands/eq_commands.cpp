/*
 * Turns the arguments of the EQ commands into engine calls, and computes loudness bands without
 * the engine. Most band lists arrive as JSON text inside a string argument, so they need a parse
 * of their own after call.failed() has been asked about the arguments. The usual path is
 * arguments, parse, list cap, engine call, with an early return at each step, so the engine is
 * reached only when the earlier steps have passed.
 */
#include "commands/eq_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/eq/eq_operations.h"
#include "audio/eq/eq_readers.h"
#include "audio/eq/loudness_compensation.h"
#include "commands/list_caps.h"

namespace ondara::commands {

namespace {

// Maps an engine call that may refuse to an answer: its error unchanged, or null on success.
CommandAnswer null_or(const Result<void>& done) {
  if (!done.ok()) return done.error();
  return answer_null();
}

}  // namespace

// Parsing and validation happen before the engine is touched, so a refused
// profile changes nothing.
CommandAnswer apply_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto text = call.arg<std::string>("profileJson");
  if (call.failed()) return call.rejection();
  auto profile = parse_eq_profile(text);
  if (!profile.ok()) return make_error("invalid EQ profile JSON: " + profile.error_text());
  if (auto capped = within_list_cap("bands", profile->bands.size()); !capped) return capped.error();
  // Validation sees the gains as sent; clamping comes after it, so a profile the validator refuses
  // is not quietly pulled into range first.
  if (auto valid = validate_eq_profile(*profile); !valid.ok()) return valid.error();
  clamp_eq_profile_gains(*profile);
  return null_or(ondara::apply_eq(*engine->engine, *profile));
}

CommandAnswer set_tolerance_limits(CommandCall& call) {
  auto engine = call.engine();
  // This list is read straight into a vector, not from text in a string, so a malformed one shows
  // up in call.failed() and the cap applies to the finished vector.
  auto limits = call.arg<std::vector<ToleranceLimit>>("limits");
  if (call.failed()) return call.rejection();
  if (auto capped = within_list_cap("limits", limits.size()); !capped) return capped.error();
  ondara::set_tolerance_limits(*engine->engine, std::move(limits));
  return answer_null();
}

CommandAnswer set_ear_balance(CommandCall& call) {
  auto engine = call.engine();
  const auto text = call.arg<std::string>("profileJson");
  if (call.failed()) return call.rejection();
  auto profile = parse_eq_profile(text);
  if (!profile.ok()) return make_error("invalid ear-balance JSON: " + profile.error_text());
  if (auto capped = within_list_cap("bands", profile->bands.size()); !capped) return capped.error();
  // Only the profile's bands go on; whatever else it holds is dropped. An error from the engine
  // call becomes the rejection.
  return null_or(ondara::set_ear_balance(*engine->engine, std::move(profile->bands)));
}

CommandAnswer set_tone_layer(CommandCall& call) {
  auto engine = call.engine();
  const auto text = call.arg<std::string>("bandsJson");
  if (call.failed()) return call.rejection();
  auto bands = parse_eq_bands(text);
  if (!bands.ok()) return make_error("invalid tone-layer JSON: " + bands.error_text());
  if (auto capped = within_list_cap("bands", bands->size()); !capped) return capped.error();
  return null_or(ondara::set_tone_layer(*engine->engine, std::move(bands).value()));
}

CommandAnswer set_ear_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto left_text = call.arg<std::string>("leftJson");
  const auto right_text = call.arg<std::string>("rightJson");
  if (call.failed()) return call.rejection();
  auto left = parse_eq_bands(left_text);
  if (!left.ok()) return make_error("invalid left-ear JSON: " + left.error_text());
  // Both ears are parsed and capped before the one engine call, so bad right-ear text cannot leave
  // a new left ear beside the old right one.
  auto right = parse_eq_bands(right_text);
  if (!right.ok()) return make_error("invalid right-ear JSON: " + right.error_text());
  // The cap holds for each ear on its own, not for the sum. The pointers refer to the lists in
  // left and right, which are moved out only after this loop.
  for (const auto* ear : {&*left, &*right})
    if (auto capped = within_list_cap("ear bands", ear->size()); !capped) return capped.error();
  return null_or(
      ondara::set_ear_eq(*engine->engine, std::move(left).value(), std::move(right).value()));
}

CommandAnswer set_tinnitus_notch(CommandCall& call) {
  auto engine = call.engine();
  const auto freq = call.arg<float>("freq");
  const auto depth_db = call.arg<float>("depthDb");
  const auto q = call.arg<float>("q");
  const auto enabled = call.arg<bool>("enabled");
  if (call.failed()) return call.rejection();
  // The four values go on as received; the engine call may refuse them, and then its error is the
  // answer.
  return null_or(ondara::set_tinnitus_notch(*engine->engine, freq, depth_db, q, enabled));
}

CommandAnswer set_linear_phase_eq(CommandCall& call) {
  auto engine = call.engine();
  const auto enabled = call.arg<bool>("enabled");
  if (call.failed()) return call.rejection();
  ondara::set_linear_phase_eq(*engine->engine, enabled);
  return answer_null();
}

CommandAnswer set_bass_enhance(CommandCall& call) {
  auto engine = call.engine();
  const auto amount = call.arg<float>("amount");
  const auto enabled = call.arg<bool>("enabled");
  if (call.failed()) return call.rejection();
  ondara::set_bass_enhance(*engine->engine, amount, enabled);
  return answer_null();
}

// The bands travel as JSON text inside a JSON string; the interface parses
// them again and appends them to its profile.
CommandAnswer loudness_compensation_bands(CommandCall& call) {
  const auto text = call.arg<std::string>("pointsJson");
  const auto listening = call.arg<float>("listeningLevelDb");
  const auto reference = call.arg<float>("referenceLevelDb");
  if (call.failed()) return call.rejection();
  auto points = parse_equal_loudness_points(text);
  // The parser's error is the whole rejection text; no prefix is added as in the commands above.
  if (!points.ok()) return points.error();
  if (auto capped = within_list_cap("points", points->size()); !capped) return capped.error();
  return answer_string(
      loudness_bands_json(compute_loudness_compensation(*points, listening, reference)));
}

CommandAnswer play_preference_variant(CommandCall& call) {
  auto engine = call.engine();
  const auto settings = call.arg<std::string>("settingsJson");
  const auto demo = call.arg<uint32_t>("demo");
  const auto duration_ms = call.arg<uint32_t>("durationMs");
  if (call.failed()) return call.rejection();
  // The settings go on as the text they arrived as; their JSON is not read here.
  ondara::play_preference_variant(*engine->engine, settings, demo, duration_ms);
  return answer_null();
}

}  // namespace ondara::commands
