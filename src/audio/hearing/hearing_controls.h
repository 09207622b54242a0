#pragma once
// The engine operations behind the hearing commands. Each takes the engine
// mutex once; arguments are parsed and checked by the caller before.
#include <optional>

#include "audio/engine/engine_state.h"
#include "audio/hearing/dialogue_stage.h"
#include "audio/hearing/hearing_assist.h"
#include "audio/hearing/stage_fit.h"
#include "util/result.h"

namespace ondara {

// Main and call-lane hearing stages from their fits; logs
// "[ondara/stage] on|off[, calls on]". Fails with a fit's validation text,
// leaving both stages as they were.
Result<void> set_hearing_stage(EngineShared& engine, bool enabled, std::optional<StageFit> fit,
                               std::optional<StageFit> call_fit);

// The main chain's hearing assist from the interface's settings at the
// engine's rate.
void set_hearing_assist(EngineShared& engine, const HearingAssistSettings& settings);

// The main assist's release time (50…2000 ms) at the engine's rate.
void set_hearing_assist_release(EngineShared& engine, float ms);

// The dialogue preset of the speech stage, designed at the engine's rate.
Result<void> set_dialogue_boost(EngineShared& engine, float amount, bool enabled);

// The listener's speech-clarity shape, designed at the engine's rate.
Result<void> set_speech_clarity_shape(EngineShared& engine, const ClarityShape& shape);

// The wet share the speech stage's mix ramps to (0…1).
void set_speech_clarity_amount(EngineShared& engine, float amount);

}  // namespace ondara
