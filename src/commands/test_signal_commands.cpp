/*
 * Starts test sounds on the engine from the page's arguments and adjusts the balance of a tone.
 * Each command reads the engine handle and its arguments, then stops at a single check if a read
 * failed, so no sound starts from a partly read call. The engine calls' results are not used: null
 * means the request was handed on, not that the sound has ended.
 */
#include "commands/test_signal_commands.h"

#include <optional>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/test_signals/spatial_test_signals.h"
#include "audio/test_signals/tone_operations.h"

namespace ondara::commands {
namespace {

// Exact, case-sensitive names; anything else (or none) is both ears.
ToneEar ear_from_name(const std::optional<std::string>& ear) {
  // An empty optional compares unequal to every string, so a missing ear needs no check of its
  // own.
  if (ear == "left") return ToneEar::Left;
  if (ear == "right") return ToneEar::Right;
  return ToneEar::Both;
}

}  // namespace

CommandAnswer play_calibration_tone(CommandCall& call) {
  auto engine = call.engine();
  const float freq = call.arg<float>("freq");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  // Loudness is a plain volume here, whereas play_tone_at_db takes a level in dB; the two values
  // are not interchangeable.
  const float volume = call.arg<float>("volume");
  if (call.failed()) return call.rejection();
  ondara::play_calibration_tone(*engine->engine, freq, duration_ms, volume);
  return answer_null();
}

CommandAnswer play_tone_at_db(CommandCall& call) {
  auto engine = call.engine();
  const float freq = call.arg<float>("freq");
  const float db_level = call.arg<float>("dbLevel");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  // The ear may be left out without failing the call. An unknown name is not reported either:
  // "Left" with a capital plays on both ears.
  const auto ear = call.arg<std::optional<std::string>>("ear");
  if (call.failed()) return call.rejection();
  ondara::play_tone_at_db(*engine->engine, freq, db_level, duration_ms, ear_from_name(ear));
  return answer_null();
}

CommandAnswer play_balance_tone(CommandCall& call) {
  auto engine = call.engine();
  const float freq = call.arg<float>("freq");
  // Passed on unchanged, so which ear a positive value favours is decided by the engine function.
  const float balance_db = call.arg<float>("balanceDb");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  const float volume = call.arg<float>("volume");
  if (call.failed()) return call.rejection();
  ondara::play_balance_tone(*engine->engine, freq, balance_db, duration_ms, volume);
  return answer_null();
}

CommandAnswer play_band_complex(CommandCall& call) {
  auto engine = call.engine();
  const float center_hz = call.arg<float>("centerHz");
  const float bandwidth_oct = call.arg<float>("bandwidthOct");
  const float level_db = call.arg<float>("levelDb");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  if (call.failed()) return call.rejection();
  // The centre is in Hz, the width in octaves and the level in dB, but all three are plain floats,
  // so the compiler would not notice a swapped pair.
  ondara::play_band_complex(*engine->engine, center_hz, bandwidth_oct, level_db, duration_ms);
  return answer_null();
}

CommandAnswer play_masker_probe(CommandCall& call) {
  auto engine = call.engine();
  const float masker_freq = call.arg<float>("maskerFreq");
  const float masker_db = call.arg<float>("maskerDb");
  const float probe_freq = call.arg<float>("probeFreq");
  const float probe_db = call.arg<float>("probeDb");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  if (call.failed()) return call.rejection();
  // Each frequency is followed by its own level, masker before probe. Keep this order in step with
  // the engine function, since four floats in a row are accepted in any order. One duration is
  // passed for the pair.
  ondara::play_masker_probe(*engine->engine, masker_freq, masker_db, probe_freq, probe_db,
                            duration_ms);
  return answer_null();
}

CommandAnswer play_test_spatial_sound(CommandCall& call) {
  auto engine = call.engine();
  // Angles and distance are not converted here, so the page must send the units that the engine
  // function expects.
  const float azimuth = call.arg<float>("azimuth");
  const float elevation = call.arg<float>("elevation");
  const float distance = call.arg<float>("distance");
  // A bare number that is neither mapped nor refused here; its meaning lies with the engine
  // function.
  const uint32_t sound_type = call.arg<uint32_t>("soundType");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  if (call.failed()) return call.rejection();
  ondara::play_test_spatial_sound(*engine->engine, azimuth, elevation, distance, sound_type,
                                  duration_ms);
  return answer_null();
}

CommandAnswer play_test_spatial_motion(CommandCall& call) {
  auto engine = call.engine();
  // Also a bare number for the engine function to interpret. The page sends no position with it,
  // only the pattern and the duration.
  const uint32_t pattern = call.arg<uint32_t>("pattern");
  const uint32_t duration_ms = call.arg<uint32_t>("durationMs");
  if (call.failed()) return call.rejection();
  ondara::play_test_spatial_motion(*engine->engine, pattern, duration_ms);
  return answer_null();
}

// The call carries no tone id, so the page cannot choose which tone it adjusts.
CommandAnswer set_tone_balance(CommandCall& call) {
  auto engine = call.engine();
  const float balance_db = call.arg<float>("balanceDb");
  if (call.failed()) return call.rejection();
  ondara::set_tone_balance(*engine->engine, balance_db);
  return answer_null();
}

}  // namespace ondara::commands
