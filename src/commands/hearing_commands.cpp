/*
 * Turns hearing calls into changes on the running audio engine. A handler takes the engine and its
 * arguments from the call, asks call.failed() once, and touches the engine only after that, so a
 * bad argument changes nothing. The band lists of the assist and of the clarity shape must also
 * pass the cap in list_caps.h first. Success is answered with null, and an error the engine call
 * returns becomes the rejection.
 */
#include "commands/hearing_commands.h"

#include <optional>
#include <utility>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/hearing/hearing_controls.h"
#include "audio/hearing/hearing_json.h"
#include "commands/list_caps.h"

namespace ondara::commands {

CommandAnswer set_hearing_stage(CommandCall& call) {
  auto engine = call.engine();
  const bool enabled = call.arg<bool>("enabled");
  auto fit = call.arg<std::optional<StageFit>>("fit");
  auto call_fit = call.arg<std::optional<StageFit>>("callFit");
  if (call.failed()) return call.rejection();
  // The ondara:: prefix names the engine's function, which shares its name with this handler. Both
  // fits may be absent and are handed on as empty optionals.
  Result<void> set =
      ondara::set_hearing_stage(*engine->engine, enabled, std::move(fit), std::move(call_fit));
  if (!set) return set.error();
  return answer_null();
}

CommandAnswer set_hearing_assist(CommandCall& call) {
  auto engine = call.engine();
  HearingAssistSettings settings;
  settings.gains_db = call.arg<std::vector<float>>("gainsDb");
  settings.enabled = call.arg<bool>("enabled");
  settings.pre_gain_db = call.arg<std::optional<float>>("preGainDb");
  settings.mpo_db = call.arg<std::optional<std::vector<float>>>("mpoDb");
  settings.slopes = call.arg<std::optional<std::vector<float>>>("slopes");
  settings.knee_db = call.arg<std::optional<float>>("kneeDb");
  settings.knees_db = call.arg<std::optional<std::vector<float>>>("kneesDb");
  if (call.failed()) return call.rejection();
  // The gains are wrapped in an optional so that the four lists share one type for the loop. An
  // absent list counts as 0 entries and passes. Lists are measured one by one, not summed: four
  // lists of 128 pass, while a single one of 129 is refused with "too many bands: 129 (at most
  // 128)" before the engine is called.
  for (const auto& list : {std::optional(settings.gains_db), settings.mpo_db, settings.slopes,
                           settings.knees_db})
    if (auto capped = within_list_cap("bands", list ? list->size() : 0); !capped)
      return capped.error();
  ondara::set_hearing_assist(*engine->engine, settings);
  return answer_null();
}

CommandAnswer set_hearing_assist_release(CommandCall& call) {
  auto engine = call.engine();
  const float ms = call.arg<float>("ms");
  if (call.failed()) return call.rejection();
  ondara::set_hearing_assist_release(*engine->engine, ms);
  return answer_null();
}

CommandAnswer set_dialogue_boost(CommandCall& call) {
  auto engine = call.engine();
  const float amount = call.arg<float>("amount");
  const bool enabled = call.arg<bool>("enabled");
  if (call.failed()) return call.rejection();
  Result<void> set = ondara::set_dialogue_boost(*engine->engine, amount, enabled);
  if (!set) return set.error();
  return answer_null();
}

CommandAnswer set_speech_clarity_shape(CommandCall& call) {
  auto engine = call.engine();
  const ClarityShape shape = call.arg<ClarityShape>("shape");
  if (call.failed()) return call.rejection();
  // Runs before the engine call, so an overlong shape is refused whole and never cut to fit.
  if (auto capped = within_list_cap("clarity bands", shape.bands.size()); !capped)
    return capped.error();
  Result<void> set = ondara::set_speech_clarity_shape(*engine->engine, shape);
  if (!set) return set.error();
  return answer_null();
}

CommandAnswer set_speech_clarity_amount(CommandCall& call) {
  auto engine = call.engine();
  const float amount = call.arg<float>("amount");
  if (call.failed()) return call.rejection();
  ondara::set_speech_clarity_amount(*engine->engine, amount);
  return answer_null();
}

}  // namespace ondara::commands
