/*
 * Starts and stops the engine's sound, sets its gains and reads its levels for command calls. Each
 * command first collects its handles and arguments, then asks call.failed() once; only after that
 * may the collected values be used. Simple settings are written straight into the shared
 * EngineState through with_engine_state, which holds the engine mutex while the callback runs.
 */
#include "commands/engine_commands.h"

#include <algorithm>
#include <mutex>

#include "audio/engine/audio_engine.h"
#include "audio/engine/level_snapshot.h"
#include "audio/test_signals/tone_operations.h"
#include "desktop/processing_toggle.h"
#include "util/json/writer.h"

namespace ondara::commands {
namespace {

// Writes one engine field under the engine mutex.
template <typename F>
void with_engine_state(AudioEngine& engine, F&& write) {
  std::lock_guard lock(engine.engine->mutex);
  write(engine.engine->state);
}

}  // namespace

CommandAnswer start_passthrough(CommandCall& call) {
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  Result<void> started = engine->start_passthrough();
  // Refreshed before the result is looked at, so this happens after a failed start too.
  refresh_pause_item(*app, *engine);
  if (!started) return started.error();
  return answer_null();
}

CommandAnswer stop_passthrough(CommandCall& call) {
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  engine->stop_passthrough();
  refresh_pause_item(*app, *engine);
  return answer_null();
}

CommandAnswer resume_after_test(CommandCall& call) {
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  engine->resume_after_test();
  refresh_pause_item(*app, *engine);
  return answer_null();
}

CommandAnswer stop_tone(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  // Qualified to name the engine's function rather than this command of the same name.
  ondara::stop_tone(*engine->engine);
  return answer_null();
}

CommandAnswer set_volume(CommandCall& call) {
  auto engine = call.engine();
  const float volume = call.arg<float>("volume");
  if (call.failed()) return call.rejection();
  with_engine_state(*engine, [&](EngineState& s) { s.volume = std::clamp(volume, 0.0f, 1.0f); });
  return answer_null();
}

CommandAnswer set_volume_boost(CommandCall& call) {
  auto engine = call.engine();
  const float gain = call.arg<float>("gain");
  if (call.failed()) return call.rejection();
  // Held between 1.0 and 2.0, so a gain of 0.5 is stored as 1.0 and 3.0 as 2.0.
  with_engine_state(*engine, [&](EngineState& s) { s.boost = std::clamp(gain, 1.0f, 2.0f); });
  return answer_null();
}

CommandAnswer set_bypass(CommandCall& call) {
  auto engine = call.engine();
  const bool bypassed = call.arg<bool>("bypassed");
  if (call.failed()) return call.rejection();
  with_engine_state(*engine, [&](EngineState& s) { s.bypass = bypassed; });
  return answer_null();
}

CommandAnswer set_user_balance(CommandCall& call) {
  auto engine = call.engine();
  const float balance = call.arg<float>("balance");
  if (call.failed()) return call.rejection();
  const float b = std::clamp(balance, -1.0f, 1.0f);
  with_engine_state(*engine, [&](EngineState& s) {
    // Only the side away from the balance is turned down, the other stays at 1.0: a balance of
    // 0.25 gives left 0.75 and right 1.0, and -0.4 gives left 1.0 and right 0.6.
    s.user_balance_l = b > 0.0f ? 1.0f - b : 1.0f;
    s.user_balance_r = b < 0.0f ? 1.0f + b : 1.0f;
  });
  return answer_null();
}

CommandAnswer set_loud_guard(CommandCall& call) {
  auto engine = call.engine();
  const bool enabled = call.arg<bool>("enabled");
  const float strength = call.arg<float>("strength");
  if (call.failed()) return call.rejection();
  engine->set_loud_guard(enabled, strength);
  return answer_null();
}

CommandAnswer get_audio_levels(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  AudioLevels levels;
  // Only the copy is made under the mutex; the JSON is written afterwards from the copy, so
  // formatting does not hold up other users of the engine state.
  with_engine_state(*engine, [&](EngineState& s) { levels = s.levels; });
  JsonOut out;
  write_level_snapshot(levels, out);
  // A plain return would copy a member of a local, hence the explicit move.
  return std::move(out.text);
}

}  // namespace ondara::commands
