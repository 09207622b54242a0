// The hearing commands called by name: their arguments, their answers and
// what they leave in the engine.
#include <gtest/gtest.h>

#include <string>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// A well-formed fit as JSON; `row` is every band's gain row.
std::string fit_json(const std::string& row = "[0,0,0,0,0]", const std::string& release = "100") {
  // Both arrays get 22 entries, the band count the engine asks for. The row and release texts are
  // pasted in unchecked, so a caller can pass a four-level row to build a fit of the wrong shape.
  std::string per_band = "[", rows = "[";
  for (int i = 0; i < 22; ++i) {
    // The comma goes before each entry but the first, which leaves none trailing.
    per_band += std::string(i ? "," : "") + "100";
    rows += std::string(i ? "," : "") + row;
  }
  per_band += "]";
  rows += "]";
  return R"({"spl_offset":)" + per_band + R"(,"gains_l":)" + rows + R"(,"gains_r":)" + rows +
         R"(,"mpo_l":)" + per_band + R"(,"mpo_r":)" + per_band + R"(,"attack_ms":5,"release_ms":)" +
         release + "}";
}

// Gives each test a fresh engine reached through the command context, so a test can call a command
// by name and then look at the engine state directly.
struct HearingCommands : ::testing::Test {
  test::LogCapture log;
  // The context shares this same object, so what a command changes is visible through state().
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
  // Valid only after SetUp has installed the engine.
  EngineState& state() { return audio->engine->state; }

  // Expects success with no value. The arguments are printed on failure because one test makes
  // many such calls.
  void expect_null(const std::string& name, const std::string& args) {
    const test::Answer answer = call_now(context, name, args);
    EXPECT_TRUE(answer.resolved) << name << " " << args << ": " << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  void expect_rejection(const std::string& name, const std::string& args, const std::string& text) {
    const test::Answer answer = call_now(context, name, args);
    EXPECT_FALSE(answer.resolved) << name << " " << args;
    EXPECT_EQ(answer.text, text);
  }
};

TEST_F(HearingCommands, HearingStageInstallsFitsAndPassesTheirTextsOn) {
  // Only the main fit is given, so the call stage must stay off.
  expect_null("set_hearing_stage", R"({"enabled":true,"fit":)" + fit_json() + "}");
  EXPECT_TRUE(state().hearing_stage.enabled);
  EXPECT_FALSE(state().call_hearing_stage.enabled);

  // A bad call fit: its text, and the main stage keeps its fit and switch.
  expect_rejection("set_hearing_stage",
                   R"({"enabled":false,"fit":)" + fit_json("[9,9,9,9,9]") + R"(,"callFit":)" +
                       fit_json("[1,2,3,4]") + "}",
                   "hearing stage: gains must be 22 bands by 5 levels");
  // The refused call asked for enabled false and a main fit with gains of 9. Neither took effect:
  // the switch is still on and the gain below is still 0, so the two fits are installed together
  // or not at all.
  EXPECT_TRUE(state().hearing_stage.enabled);
  EXPECT_EQ(state().hearing_stage.fit->gains_l[0][0], 0.0f);

  // Enabled without a fit (absent or null) switches the stage off.
  expect_null("set_hearing_stage", R"({"enabled":true,"fit":null})");
  EXPECT_FALSE(state().hearing_stage.enabled);
  // Three calls have been made but only two lines logged, since the refused one changed nothing.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ondara/stage] on", "[ondara/stage] off"}));

  // A fit that is not a well-formed record is refused by the frame.
  expect_rejection("set_hearing_stage", R"({"enabled":true,"fit":[1,2]})",
                   "invalid args `fit` for command `set_hearing_stage`: invalid type: integer "
                   "`1`, expected a sequence");
  // A null fit is acceptable, so the missing switch is what gets named.
  expect_rejection("set_hearing_stage", R"({"fit":null})",
                   "invalid args `enabled` for command `set_hearing_stage`: command "
                   "set_hearing_stage missing required key enabled");
}

TEST_F(HearingCommands, AssistAndItsReleaseAreSetAndClamped) {
  expect_null("set_hearing_assist", R"({"gainsDb":[30,0,0],"enabled":true,"mpoDb":[0,-20,5]})");
  EXPECT_TRUE(state().hearing_assist.enabled);
  // The request was 30 dB. Capped at 25 dB it becomes the linear factor 10^(25/20) = 17.7828;
  // uncapped it would be about 31.6.
  EXPECT_NEAR(state().hearing_assist.max_gain[0], 17.7828f, 1e-3f);  // the 25 dB cap
  expect_null("set_hearing_assist_release", R"({"ms":10})");
  // Release times are held between 50 and 2000 ms: 10 is raised to 50, and 5000 below is lowered
  // to 2000.
  EXPECT_EQ(state().hearing_assist.release_ms, 50.0f);
  expect_null("set_hearing_assist_release", R"({"ms":5000})");
  EXPECT_EQ(state().hearing_assist.release_ms, 2000.0f);
  // A later setting keeps the release.
  expect_null("set_hearing_assist", R"({"gainsDb":[10],"enabled":true,"kneesDb":null})");
  // That call also shows that a single gain and null knees are accepted.
  EXPECT_EQ(state().hearing_assist.release_ms, 2000.0f);
  expect_rejection("set_hearing_assist", R"({"enabled":true})",
                   "invalid args `gainsDb` for command `set_hearing_assist`: command "
                   "set_hearing_assist missing required key gainsDb");
}

TEST_F(HearingCommands, SpeechStageCommandsTakeShapesInBothFormsAndClampTheAmount) {
  expect_null("set_dialogue_boost", R"({"amount":0.5,"enabled":true})");
  EXPECT_TRUE(state().dialogue_stage.active);
  // The object form names its fields, and an empty band list is allowed. Leaving bands out
  // altogether is refused further down.
  expect_null("set_speech_clarity_shape",
              R"({"shape":{"mid_db":0,"side_db":0,"makeup_db":0,"bands":[]}})");
  // The array form gives the same fields by position, with each band as an inner array.
  expect_null("set_speech_clarity_shape", R"({"shape":[2,-4,-1,[[3000,6,1.2]]]})");
  // One band in the shape makes one filter section.
  EXPECT_EQ(state().dialogue_stage.mid_filter.sections.size(), 1u);
  expect_rejection("set_speech_clarity_shape",
                   R"({"shape":{"mid_db":0,"side_db":0,"makeup_db":0}})",
                   "invalid args `shape` for command `set_speech_clarity_shape`: missing field "
                   "`bands`");

  // Amounts are limited to 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0.
  expect_null("set_speech_clarity_amount", R"({"amount":1.5})");
  EXPECT_EQ(state().dialogue_stage.mix_target, 1.0f);
  expect_null("set_speech_clarity_amount", R"({"amount":-0.2})");
  EXPECT_EQ(state().dialogue_stage.mix_target, 0.0f);

  expect_null("set_dialogue_boost", R"({"amount":0,"enabled":false})");
  EXPECT_FALSE(state().dialogue_stage.active);
}

}  // namespace
}  // namespace ondara
