// The 3D mixer's and the listener's commands called by name.
#include <gtest/gtest.h>

#include <string>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// Runs mixer and listener commands by name against a test engine and checks both the answer texts
// and the engine state behind them. The context and the tests share one AudioEngine, so a test can
// send a command and then read its effect straight from the state. Answers are JSON text: a list
// comes back as a quoted string with its inner quotes escaped, while a refusal is plain text. Ids
// count up from 0 in each new engine, so the order of the create calls decides which source a
// later command addresses.
struct MixerCommands : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
  // A failed expectation does not stop the test; the answer's text is still returned, so the
  // caller's comparison shows what came back.
  std::string ok(const std::string& name, const std::string& args) {
    const test::Answer a = call_now(context, name, args);
    EXPECT_TRUE(a.resolved) << name << " " << args << ": " << a.text;
    return a.text;
  }
  std::string rejected(const std::string& name, const std::string& args) {
    const test::Answer a = call_now(context, name, args);
    EXPECT_FALSE(a.resolved) << name << " " << args << ": " << a.text;
    return a.text;
  }
};

TEST_F(MixerCommands, SourcesAreCreatedListedAndAddressedById) {
  EXPECT_EQ(ok("create_audio_source", R"({"name":"A","sourceType":"mono"})"), "0");
  // The listener stands at (3, 4, 1.7) facing +y, so a source at azimuth 0 and distance 2 has
  // world position (3, 6, 1.7).
  EXPECT_EQ(ok("get_all_sources", "{}"),
            R"("[{\"id\":0,\"name\":\"A\",\"type\":\"mono\",\"azimuth\":0.0,\"elevation\":0.0,\"distance\":2.00,\"base_distance\":2.000,\"world_x\":3.000,\"world_y\":6.000,\"world_z\":1.700,\"gain\":1.000,\"directivity\":\"omni\",\"muted\":false,\"solo\":false,\"role\":\"auto\"}]")");
  EXPECT_EQ(ok("get_source_eq", R"({"sourceId":0})"), "[0.0,0.0,0.0,0.0]");
  // Band gains are held to 12 dB either way: 15 reads back as 12 and -20 as -12, while 0.5 passes
  // unchanged.
  ok("set_source_eq", R"({"sourceId":0,"gainsDb":[15,-20,0.5,0]})");
  EXPECT_EQ(ok("get_source_eq", R"({"sourceId":0})"), "[12.0,-12.0,0.5,0.0]");
  EXPECT_EQ(rejected("set_source_eq", R"({"sourceId":0,"gainsDb":[1,2,3]})"),
            "invalid args `gainsDb` for command `set_source_eq`: invalid length 3, expected an array of length 4");
  for (const char* name : {"get_source_eq", "reset_source_eq", "get_source_reverb_send"})
    EXPECT_EQ(rejected(name, R"({"sourceId":99})"), "Source 99 not found") << name;
  EXPECT_EQ(rejected("set_source_reverb_send", R"({"sourceId":99,"amount":1})"), "Source 99 not found");

  ok("set_source_directivity", R"({"sourceId":0,"dirType":"cardioid","facing":90})");
  ok("set_source_gain", R"({"sourceId":0,"gain":3})");
  // The name holds a quote, a backslash before an n, and a real line feed. In the list they are
  // escaped twice, once for the inner JSON and once for the string around it.
  ok("create_audio_source", R"({"name":"q\"b\\n\n","sourceType":"stereo","channelRole":"lfe"})");
  ok("create_audio_source", R"({"name":"C","sourceType":"x","channelRole":"LFE"})");
  ok("delete_audio_source", R"({"sourceId":0})");
  const std::string list = ok("get_all_sources", "{}");
  EXPECT_NE(list.find(R"(\"name\":\"q\\\"b\\\\n\\n\",\"type\":\"stereo\")"), std::string::npos) << list;
  EXPECT_NE(list.find(R"(\"role\":\"lfe\")"), std::string::npos);
  // An unknown sourceType falls back to mono. The id is 2 although source 0 is gone, as deleting
  // does not renumber the others.
  EXPECT_NE(list.find(R"(\"id\":2,\"name\":\"C\",\"type\":\"mono\")"), std::string::npos);
  EXPECT_EQ(list.find(R"(\"id\":0)"), std::string::npos);
}

TEST_F(MixerCommands, CapsAndClamps) {
  for (int i = 0; i < 32; ++i) ok("create_audio_source", R"({"name":"s","sourceType":"mono"})");
  EXPECT_EQ(rejected("create_audio_source", R"({"name":"s","sourceType":"mono"})"),
            "at most 32 mixer sources");
  // Extreme values must be bounded before they enter the geometry: 1e30 squared no longer fits a
  // float, and the infinities that follow could turn into nan in the list.
  ok("set_source_3d_position", R"({"sourceId":1,"azimuth":1e30,"elevation":-1e30,"distance":100})");
  ok("set_source_world_position", R"({"sourceId":2,"x":1e30,"y":5,"z":1})");
  ok("set_channel_balance", R"({"balance":3})");
  EXPECT_EQ(audio->engine->state.balance_gain_left, 1.0f);
  EXPECT_EQ(audio->engine->state.balance_gain_right, 0.75f);
  const std::string list = ok("get_all_sources", "{}");
  EXPECT_EQ(list.find("nan"), std::string::npos);
  EXPECT_NE(list.find(R"(\"id\":1,\"name\":\"s\",\"type\":\"mono\",\"azimuth\":180.0,\"elevation\":-90.0,\"distance\":3.00,\"base_distance\":30.000)"),
            std::string::npos) << list;
  // Seen from the listener, x = 1e30 lies at azimuth 90. The small drop from 1.7 to 1 then rounds
  // to an elevation of -0.0, and the distance stops at 30.
  EXPECT_NE(list.find(R"(\"id\":2,\"name\":\"s\",\"type\":\"mono\",\"azimuth\":90.0,\"elevation\":-0.0,\"distance\":30.00)"),
            std::string::npos) << list;
}

TEST_F(MixerCommands, ListenerJumpsGlidesAndReports) {
  EXPECT_EQ(ok("get_current_listener_position", "{}"),
            R"("{\"x\":3.000,\"y\":4.000,\"z\":1.700,\"azimuth\":0.00}")");
  // Rates are held to 0.01 through 0.5; 0 and 2 test the two ends before 0.05 sets the glide
  // below.
  ok("set_movement_smoothing", R"({"rate":0})");
  EXPECT_EQ(audio->engine->state.spatial.listener.listener_rate, 0.01f);
  ok("set_movement_smoothing", R"({"rate":2})");
  EXPECT_EQ(audio->engine->state.spatial.listener.source_rate, 0.5f);
  ok("set_movement_smoothing", R"({"rate":0.05})");
  ok("set_listener_position", R"({"x":1,"y":2,"z":1.5,"azimuth":-170})");
  // The position command jumps, the target command leaves the way to be covered by step_listener.
  // With rate 0.05 the first step gives x = 1.05 and azimuth -171, going 20 degrees through 180
  // rather than 340 back through 0.
  ok("set_listener_target_position", R"({"x":2,"y":2,"z":1.5,"azimuth":170})");
  ListenerState& l = audio->engine->state.spatial.listener;
  for (int k = 1; k <= 3; ++k) {
    step_listener(audio->engine->state.spatial);
    // X moves by 0.95^k of the way left; the azimuth goes through 180.
    EXPECT_NEAR(l.listener.x, 2.0 - std::pow(0.95, k), 1e-5);
    EXPECT_NEAR(l.listener.azimuth, -170.0 - 20.0 * (1.0 - std::pow(0.95, k)), 1e-3);
  }
  // The object mixer keeps its own listener, which must follow the glide exactly or sources would
  // be placed around an old position.
  EXPECT_EQ(audio->engine->state.spatial.objects.listener.x, l.listener.x);
}

}  // namespace
}  // namespace ondara
