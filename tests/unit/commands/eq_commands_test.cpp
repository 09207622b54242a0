// The personal-EQ commands: argument reading, the rejection texts byte for
// byte, and that a refused call leaves the engine as it was.
#include <gtest/gtest.h>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// Sends the EQ commands through call_now and checks the answer together with the engine fields
// that should have changed or stayed. Profiles and band lists travel as JSON text inside the JSON
// arguments, so a call can fail on the outer arguments, on the inner text or on the values read
// from it. Each test gets its own engine, which state() exposes without locking, for use between
// calls.
struct EqCommands : ::testing::Test {
  test::TempFolder folder;
  CommandContext context;
  std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>();

  void SetUp() override {
    // The inner engine is put in place directly, without AudioEngine::create, so this fixture
    // needs no device layer.
    engine->engine = test::make_test_engine();
    context.managed.engine = engine;
    context.app = test::make_test_app(folder.path);
  }
  EngineState& state() { return engine->engine->state; }
};

TEST_F(EqCommands, RejectionTextsByteForByte) {
  struct Case {
    const char* name;
    const char* args;
    const char* rejection;
  };
  // Line and column count within the inner text after unescaping: in `[] x` the stray character is
  // column 4. Bands may be arrays in the order freq, gain, q, and the reported index starts at
  // zero, so a zero q in the second band is `band[1].q`.
  const Case cases[] = {
      {"apply_eq", R"({"profileJson":"not json"})",
       "invalid EQ profile JSON: expected ident at line 1 column 2"},
      {"apply_eq", R"({"profileJson":"{\"profile_name\":\"X\",\"bands\":[]}"})",
       "invalid EQ profile JSON: missing field `explanation` at line 1 column 31"},
      {"apply_eq",
       R"({"profileJson":"{\"profile_name\":\"X\",\"bands\":[],\"explanation\":\"\"}"})",
       "EQ profile must contain at least one band"},
      {"apply_eq", R"({"profileJson":"[\"X\",[[1000,3,1],[2000,1,0]],\"\"]"})",
       "band[1].q must be positive"},
      {"apply_eq", R"({"profileJson":"[\"X\",[[-5,3,0]],\"\"]"})", "band[0].freq must be positive"},
      {"apply_eq", "{}",
       "invalid args `profileJson` for command `apply_eq`: command apply_eq missing required key "
       "profileJson"},
      {"set_ear_balance", R"({"profileJson":"[]"})",
       "invalid ear-balance JSON: invalid length 0, expected struct EqProfile with 3 elements at "
       "line 1 column 2"},
      {"set_tone_layer", R"({"bandsJson":"[[1000,3]]"})",
       "invalid tone-layer JSON: invalid length 2, expected struct EqBand with 4 elements at line "
       "1 "
       "column 9"},
      {"set_ear_eq", R"({"leftJson":"[] x","rightJson":"nope"})",
       "invalid left-ear JSON: trailing characters at line 1 column 4"},
      {"set_ear_eq", R"({"leftJson":"[]","rightJson":"[{\"freq\":1}]"})",
       "invalid right-ear JSON: missing field `gain_db` at line 1 column 11"},
      {"loudness_compensation_bands",
       R"({"pointsJson":"[[100,90,3]]","listeningLevelDb":60,"referenceLevelDb":80})",
       "trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const auto answer = call_now(context, c.name, c.args);
    EXPECT_EQ(answer.count, 1) << c.name;
    EXPECT_FALSE(answer.resolved) << c.name << " " << c.args;
    EXPECT_EQ(answer.text, c.rejection) << c.name << " " << c.args;
  }
  // Nothing reached the engine.
  EXPECT_FALSE(state().main_eq_on);
  EXPECT_FALSE(state().eq.eq_profile.has_value());
}

TEST_F(EqCommands, ApplyEqAndToleranceLimits) {
  auto answer =
      call_now(context, "apply_eq",
               R"({"profileJson":"{\"profile_name\":\"Flat\",\"explanation\":\"\",)"
               R"(\"bands\":[{\"freq\":1000,\"gain_db\":0,\"q\":1}],\"preampGain\":-2}"})");
  ASSERT_TRUE(answer.resolved) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(state().main_eq_on);
  // The profile's only band has 0 dB, and the headroom gain is expected to be exactly 1 although
  // preampGain is -2.
  EXPECT_EQ(state().eq_headroom_gain, 1.0f);

  answer = call_now(context, "set_tolerance_limits", R"({"limits":[[2000,0],[4000,1.5]]})");
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(state().eq.tolerance_limits.size(), 2u);
  answer = call_now(context, "set_tolerance_limits", R"({"limits":[[2000,0],[4000]]})");
  EXPECT_FALSE(answer.resolved);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(answer.text.rfind("invalid args `limits` for command `set_tolerance_limits`: ", 0), 0u)
      << answer.text;
  // Still the two limits from the first call: the refused list began with a valid pair, and not
  // even that one was taken over.
  EXPECT_EQ(state().eq.tolerance_limits.size(), 2u);
  // An empty list is a valid value that clears the limits, not an error.
  EXPECT_EQ(call_now(context, "set_tolerance_limits", R"({"limits":[]})").text, "null");
  EXPECT_TRUE(state().eq.tolerance_limits.empty());
}

TEST_F(EqCommands, LayersAndSwitches) {
  EXPECT_EQ(call_now(context, "set_ear_eq", R"({"leftJson":"[[1000,3,1]]","rightJson":"[]"})").text,
            "null");
  EXPECT_TRUE(state().eq.ear_eq_left_on);
  // Both texts malformed: only the left one is reported, the ears keep their filters.
  EXPECT_EQ(call_now(context, "set_ear_eq", R"({"leftJson":"x","rightJson":"y"})").text,
            "invalid left-ear JSON: expected value at line 1 column 1");
  EXPECT_EQ(state().eq.ear_eq_left.sections.size(), 1u);
  // A profile without bands is accepted here, while apply_eq refuses one. It also clears the left
  // filter that set_ear_eq installed, so the two commands work on the same ear filters.
  EXPECT_EQ(
      call_now(context, "set_ear_balance",
               R"({"profileJson":"{\"profile_name\":\"\",\"bands\":[],\"explanation\":\"\"}"})")
          .text,
      "null");
  EXPECT_FALSE(state().eq.ear_eq_left_on);
  EXPECT_TRUE(state().eq.ear_eq_left.sections.empty());

  EXPECT_EQ(call_now(context, "set_tone_layer", R"({"bandsJson":"[[300,2,1]]"})").text, "null");
  EXPECT_TRUE(state().eq.tone_layer_on);
  // An empty list is how the tone layer is switched off; the command has no separate flag for it.
  EXPECT_EQ(call_now(context, "set_tone_layer", R"({"bandsJson":"[]"})").text, "null");
  EXPECT_FALSE(state().eq.tone_layer_on);

  EXPECT_EQ(call_now(context, "set_tinnitus_notch",
                     R"({"freq":6000,"depthDb":28,"q":3.5,"enabled":true})")
                .text,
            "null");
  EXPECT_TRUE(state().eq.notch_on);

  EXPECT_EQ(call_now(context, "set_bass_enhance", R"({"amount":3,"enabled":true})").text, "null");
  // The amount of 3 is clamped to 1.
  EXPECT_EQ(state().bass_amount, 1.0f);
  EXPECT_TRUE(state().bass_on);
}

// Sent twice with the same value, the linear-phase filter restarts once.
TEST_F(EqCommands, LinearPhaseRestartsOnlyOnAChange) {
  EXPECT_EQ(call_now(context, "set_linear_phase_eq", R"({"enabled":true})").text, "null");
  // Feeds 100 samples straight into channel 0, which makes input_count a sign of a restart: it is
  // still 100 after the repeated enable and 0 after the change to disabled.
  for (int i = 0; i < 100; ++i) state().eq.linear_phase_eq.process(0.5f, 0);
  EXPECT_EQ(call_now(context, "set_linear_phase_eq", R"({"enabled":true})").text, "null");
  EXPECT_EQ(state().eq.linear_phase_eq.channels[0].input_count, 100u);
  EXPECT_EQ(call_now(context, "set_linear_phase_eq", R"({"enabled":false})").text, "null");
  EXPECT_EQ(state().eq.linear_phase_eq.channels[0].input_count, 0u);
  EXPECT_FALSE(state().eq.linear_phase_on);
}

TEST_F(EqCommands, LoudnessCompensationAnswersTheBandsAsText) {
  // The two points use both accepted forms, array and object. Only the 100 Hz point gets a band;
  // the one at 1000 Hz adds none.
  auto answer = call_now(
      context, "loudness_compensation_bands",
      R"({"pointsJson":"[[100,90],{\"freq\":1000,\"equal_level_db\":80}]","listeningLevelDb":60,"referenceLevelDb":80})");
  ASSERT_TRUE(answer.resolved) << answer.text;
  // The bands come back as JSON text inside a JSON string, hence the outer quotes and the escapes.
  EXPECT_EQ(answer.text, R"("[{\"freq\":100.0,\"gain_db\":3.0,\"q\":1.0}]")");
  // With listening and reference level equal there is nothing to compensate, even for a point at
  // 90, and the answer is an empty list, still as a string.
  answer = call_now(context, "loudness_compensation_bands",
                    R"({"pointsJson":"[[100,90]]","listeningLevelDb":80,"referenceLevelDb":80})");
  EXPECT_EQ(answer.text, R"("[]")");
}

TEST_F(EqCommands, PreferenceVariantPlaysEvenFromMalformedSettings) {
  const auto answer = call_now(context, "play_preference_variant",
                               R"({"settingsJson":"not json","demo":0,"durationMs":100})");
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(state().mode, EngineMode::Playback);
  // 100 ms at 48 samples per millisecond make 4800.
  EXPECT_EQ(state().playback_l.samples.size(), 4800u);
  // A negative demo is refused although unreadable settings are not: only the content of
  // settingsJson is treated leniently.
  EXPECT_FALSE(call_now(context, "play_preference_variant",
                        R"({"settingsJson":"{}","demo":-1,"durationMs":100})")
                   .resolved);
}

}  // namespace
}  // namespace ondara
