// The spatial commands called by name: their answers and what they leave in
// the engine.
#include <gtest/gtest.h>

#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/spatial_profile.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// `audio` is shared with the context, so `spatial()` looks at the very state that the commands
// change. SetUp must install the test engine state before either is used.
struct SpatialCommands : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
  SpatialState& spatial() { return audio->engine->state.spatial; }

  // A rejection is recorded as a failure but does not stop the test; the text is returned either
  // way for the caller to compare.
  std::string expect_answer(const std::string& name, const std::string& args) {
    const test::Answer answer = call_now(context, name, args);
    EXPECT_TRUE(answer.resolved) << name << " " << args << ": " << answer.text;
    return answer.text;
  }
};

TEST_F(SpatialCommands, UpmixSettingsAreClampedAndNamesExact) {
  // The answer is a JSON string that itself holds JSON, hence the outer quotes and the escaped
  // inner ones.
  EXPECT_EQ(expect_answer("get_upmix_info", "{}"),
            R"("{\"correlation\":0.000,\"mono\":false,\"center_level\":0.0000,\"ambient_level\":0.0000,\"mode\":\"off\"}")");
  struct Case {
    const char* name;
    const char* args;
    float width, depth;
    UpmixMode mode;
  };
  // The rows run in order on one engine, so each lists the whole state left after it. "Natural"
  // with a capital is no known name and turns Cinematic off; width 5 becomes 2 and is still 2 when
  // depth -1 becomes 0.
  const Case cases[] = {
      {"set_upmix_mode", R"({"mode":"cinematic"})", 1.0f, 0.5f, UpmixMode::Cinematic},
      {"set_upmix_mode", R"({"mode":"Natural"})", 1.0f, 0.5f, UpmixMode::Off},
      {"set_upmix_width", R"({"width":5})", 2.0f, 0.5f, UpmixMode::Off},
      {"set_upmix_depth", R"({"depth":-1})", 2.0f, 0.0f, UpmixMode::Off},
      {"set_upmix_width", R"({"width":1e30})", 2.0f, 0.0f, UpmixMode::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(expect_answer(c.name, c.args), "null");
    EXPECT_EQ(spatial().upmixer.width, c.width);
    EXPECT_EQ(spatial().upmixer.depth, c.depth);
    EXPECT_EQ(spatial().upmixer.mode, c.mode);
  }
  const test::Answer bad = call_now(context, "set_upmix_mode", R"({"mode":3})");
  EXPECT_FALSE(bad.resolved);
}

TEST_F(SpatialCommands, ProfileInstallsOneSetEverywhereAndDefaultsUseTheCache) {
  // All three values lie outside their ranges and are clamped: 0.2 to 0.11, -1 to 0 and 3 to 1.4.
  EXPECT_EQ(expect_answer("set_spatial_profile",
                          R"({"headRadius":0.2,"cueStrength":-1,"pinnaScale":3})"),
            "null");
  const SpatialProfile p = spatial().upmixer.profile;
  EXPECT_EQ(p.head_radius, 0.11f);
  EXPECT_EQ(p.cue_strength, 0.0f);
  EXPECT_EQ(p.pinna_scale, 1.4f);
  // Pointers are compared, not contents: a custom profile must get a set of its own and leave the
  // shared default set alone.
  EXPECT_NE(spatial().upmixer.hrtf.get(), build_hrtf_set(48000.0f).get());
  EXPECT_EQ(spatial().upmixer.hrtf->sample_rate, 48000.0f);
  // These are the default values written out, and they lead back to the same shared set object
  // that build_hrtf_set returns.
  expect_answer("set_spatial_profile", R"({"headRadius":0.0875,"cueStrength":0.55,"pinnaScale":1})");
  EXPECT_EQ(spatial().upmixer.hrtf.get(), build_hrtf_set(48000.0f).get());
}

}  // namespace
}  // namespace ondara
