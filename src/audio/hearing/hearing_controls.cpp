/*
 * Carries each hearing command to its stage in the shared engine state, holding the engine mutex
 * for the whole change. Sample rates are read from that state under the same lock, so a design and
 * the rate it was made for cannot drift apart during a call.
 */
#include "audio/hearing/hearing_controls.h"

#include <mutex>
#include <utility>

#include "audio/call/call_lane.h"
#include "audio/hearing/hearing_stage.h"

namespace ondara {

Result<void> set_hearing_stage(EngineShared& engine, bool enabled, std::optional<StageFit> fit,
                               std::optional<StageFit> call_fit) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  return set_hearing_stages(s.hearing_stage, s.call_hearing_stage, enabled, std::move(fit),
                            std::move(call_fit));
}

void set_hearing_assist(EngineShared& engine, const HearingAssistSettings& settings) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  s.hearing_assist.configure(settings, s.sample_rate);
  // Comes after configure, so the state it is handed already holds the new assist settings.
  sync_call_lane(s);
}

void set_hearing_assist_release(EngineShared& engine, float ms) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  // The settings record has no release time, so this value outlasts later calls to
  // set_hearing_assist.
  s.hearing_assist.set_release(ms, s.sample_rate);
}

Result<void> set_dialogue_boost(EngineShared& engine, float amount, bool enabled) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  return s.dialogue_stage.set_dialogue_boost(amount, enabled, s.sample_rate);
}

Result<void> set_speech_clarity_shape(EngineShared& engine, const ClarityShape& shape) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  return s.dialogue_stage.set_speech_clarity_shape(shape, s.sample_rate);
}

void set_speech_clarity_amount(EngineShared& engine, float amount) {
  std::lock_guard lock(engine.mutex);
  engine.state.dialogue_stage.set_speech_clarity_amount(amount);
}

}  // namespace ondara
