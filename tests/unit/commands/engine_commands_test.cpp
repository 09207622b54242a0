// Engine and device commands on an engine built over the simulated device
// layer (its streams run only when pumped, so nothing races the commands).
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "platform/audio/simulated_device_layer.h"

namespace ondara {
namespace {

using platform::DeviceDirection;
using test::Answer;
using test::call_now;

// Runs commands through call_now and compares both the answer and what is left in the engine. The
// fixture starts with two outputs and no input, creates the engine over them, and hands engine,
// app and device layer to the commands in one CommandContext. The engine state is guarded by the
// mutex beside it, so tests lock it to touch fields directly and let go before the next command.
struct EngineCommands : ::testing::Test {
  test::TempFolder folder;
  std::shared_ptr<platform::SimulatedAudio> audio = platform::make_simulated_audio();
  std::shared_ptr<AudioEngine> engine;
  // Every label passed to set_pause_label, in order; a repeated text is stored again, so the
  // length counts the calls.
  std::vector<std::string> pause_labels;
  CommandContext context;

  void SetUp() override {
    platform::add_device(*audio, {"desk", DeviceDirection::Output, "Desk Speakers", "desk"});
    platform::add_device(*audio, {"spk", DeviceDirection::Output, "Speakers", "spk"});
    auto layer =
        std::make_shared<platform::AudioDeviceLayer>(platform::make_simulated_device_layer(audio));
    auto created = AudioEngine::create(*layer);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // engine.
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    auto app = test::make_test_app(folder.path);
    app->set_pause_label = [this](const std::string& label) { pause_labels.push_back(label); };
    context.managed.engine = engine;
    context.app = app;
    context.devices = layer;
  }

  // Copies, under the lock, just the fields listed here; the others in the result keep their
  // defaults. A test that wants to compare another field must add it first, or it will be looking
  // at a default.
  EngineState copy_state() {
    std::lock_guard lock(engine->engine->mutex);
    EngineState& s = engine->engine->state;
    EngineState out;
    out.volume = s.volume;
    out.boost = s.boost;
    out.bypass = s.bypass;
    out.user_balance_l = s.user_balance_l;
    out.user_balance_r = s.user_balance_r;
    out.mode = s.mode;
    return out;
  }
};

TEST_F(EngineCommands, SettersClampAndWriteTheirFields) {
  struct Case {
    const char* name;
    const char* args;
    // Expected state after the row, not the effect of the row alone: all rows run on one engine.
    // Volume -1 is clamped to 0, and the later rows therefore expect volume 0.
    float volume, boost, balance_l, balance_r;
  } cases[] = {
      {"set_volume", R"({"volume":0.3})", 0.3f, 1, 1, 1},
      {"set_volume", R"({"volume":1.5})", 1, 1, 1, 1},
      {"set_volume", R"({"volume":-1})", 0, 1, 1, 1},
      {"set_volume_boost", R"({"gain":0.5})", 0, 1, 1, 1},
      {"set_volume_boost", R"({"gain":3})", 0, 2, 1, 1},
      {"set_user_balance", R"({"balance":0.25})", 0, 2, 0.75f, 1},
      {"set_user_balance", R"({"balance":2.0})", 0, 2, 0, 1},
      {"set_user_balance", R"({"balance":-0.5})", 0, 2, 1, 0.5f},
      {"set_user_balance", R"({"balance":"left"})", 0, 2, 1, 0.5f},  // refused: unchanged
  };
  for (const Case& c : cases) {
    (void)call_now(context, c.name, c.args);
    const EngineState s = copy_state();
    EXPECT_EQ(s.volume, c.volume) << c.name << c.args;
    EXPECT_EQ(s.boost, c.boost) << c.name << c.args;
    // A positive balance lowers the left side, a negative one the right. 0.25 leaves 1 - 0.25 =
    // 0.75 on the left; 2.0 is clamped to 1 and leaves 0.
    EXPECT_EQ(s.user_balance_l, c.balance_l) << c.name << c.args;
    EXPECT_EQ(s.user_balance_r, c.balance_r) << c.name << c.args;
  }
  EXPECT_EQ(call_now(context, "set_bypass", R"({"bypassed":true})").text, "null");
  EXPECT_TRUE(copy_state().bypass);
}

TEST_F(EngineCommands, StopToneSilencesOnlyTonesAndPlayback) {
  struct Case {
    EngineMode before;
    EngineMode after;
    bool emptied;
  } cases[] = {
      {EngineMode::Tone, EngineMode::Idle, true},
      {EngineMode::Playback, EngineMode::Idle, true},
      {EngineMode::Processing, EngineMode::Processing, false},
      {EngineMode::Idle, EngineMode::Idle, false},
  };
  for (const Case& c : cases) {
    {
      // Mode and buffers are set by hand, with samples even for Idle, so that `emptied` shows
      // whether stop_tone cleared them. The inner block gives the lock back before the command
      // runs.
      std::lock_guard lock(engine->engine->mutex);
      engine->engine->state.mode = c.before;
      engine->engine->state.playback_l.samples.assign(100, 0.5f);
      engine->engine->state.playback_r.samples.assign(100, 0.5f);
    }
    EXPECT_EQ(call_now(context, "stop_tone").text, "null");
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_EQ(engine->engine->state.mode, c.after);
    EXPECT_EQ(playback_empty(engine->engine->state.playback_l), c.emptied);
    EXPECT_EQ(playback_empty(engine->engine->state.playback_r), c.emptied);
  }
}

TEST_F(EngineCommands, LevelsBeforeAnyAudioAreTheAllZeroSnapshot) {
  std::string zeros8 = "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
  std::string zeros22 = "[0.0";
  // One value is already in the string and 21 follow, 22 in all, so commas fall only between
  // values.
  for (int i = 1; i < 22; ++i) zeros22 += ",0.0";
  zeros22 += "]";
  EXPECT_EQ(call_now(context, "get_audio_levels").text,
            "{\"rms_l\":0.0,\"rms_r\":0.0,\"bands\":" + zeros8 +
                ",\"proc_load\":0.0,\"limiter_gr_db\":0.0,\"guard_cut_db\":0.0,\"stage_on\":false,"
                "\"stage_gain_db\":" +
                zeros22 + ",\"stage_level_db\":" + zeros22 + "}");
}

TEST_F(EngineCommands, RunControlAnswersAndRelabelsTheTray) {
  // No input device: the start fails with the engine's text, and the tray
  // is still relabelled from the mode the failure left.
  Answer failed = call_now(context, "start_passthrough");
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text, "no default input device");
  EXPECT_EQ(pause_labels, (std::vector<std::string>{"Resume audio"}));

  // The engine is not rebuilt: the same command that just failed succeeds once an input exists.
  platform::add_device(*audio, {"mic", DeviceDirection::Input, "Microphone", "mic"});
  EXPECT_EQ(call_now(context, "start_passthrough").text, "null");
  EXPECT_EQ(copy_state().mode, EngineMode::Processing);
  EXPECT_EQ(call_now(context, "stop_passthrough").text, "null");
  EXPECT_EQ(copy_state().mode, EngineMode::Idle);
  EXPECT_EQ(call_now(context, "resume_after_test").text, "null");  // nothing open: no change
  EXPECT_EQ(copy_state().mode, EngineMode::Idle);
  // Four run commands, four labels: the failed start, the start, the stop, and a resume that
  // changes nothing but still relabels.
  EXPECT_EQ(pause_labels, (std::vector<std::string>{"Resume audio", "Pause audio", "Resume audio",
                                                    "Resume audio"}));
}

TEST_F(EngineCommands, DeviceListsAndEngineStubs) {
  platform::add_device(*audio, {"spk2", DeviceDirection::Output, "Speakers", "spk2"});
  // The list tells two devices of equal name apart by a number. That text contains `)"`, which
  // would end a plain raw string early, hence the `j` delimiter.
  EXPECT_EQ(call_now(context, "list_output_devices").text,
            R"j(["Desk Speakers","Speakers","Speakers (2)"])j");
  EXPECT_EQ(call_now(context, "list_input_devices").text, "[]");
  EXPECT_EQ(call_now(context, "mac_tap_status").text, R"({"active":false,"supported":false})");
  EXPECT_EQ(call_now(context, "start_mac_tap").text,
            "system audio capture through process taps is macOS-only");
  EXPECT_EQ(call_now(context, "stop_mac_tap").text, "null");
  EXPECT_EQ(copy_state().mode, EngineMode::Idle);
}

TEST_F(EngineCommands, DevicePinsAreStoredAsGivenAndNullRemovesThem) {
  struct Case {
    const char* name;
    const char* args;
    std::optional<std::string> pin;
  };
  // Each nullopt row follows one that stored a pin, so it shows a removal and not just an empty
  // start. Leaving deviceName out, as in `{}`, works like null. The first name keeps its lower
  // case and trailing blank.
  const Case cases[] = {
      {"set_output_device", R"({"deviceName":"speakers (2) "})", "speakers (2) "},
      {"set_output_device", R"({"deviceName":null})", std::nullopt},
      {"set_input_device", R"({"deviceName":"CABLE Output"})", "CABLE Output"},
      {"set_input_device", "{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(call_now(context, c.name, c.args).text, "null");
    const bool output = std::string(c.name) == "set_output_device";
    EXPECT_EQ(output ? engine->pinned_output_device() : engine->pinned_input_device(), c.pin);
  }
  // Sets a known pin directly, which the refused call below must leave alone.
  engine->set_output_device("Speakers");
  EXPECT_EQ(call_now(context, "set_output_device", R"({"deviceName":7})").text,
            "invalid args `deviceName` for command `set_output_device`: invalid type: integer "
            "`7`, expected a string");
  EXPECT_EQ(engine->pinned_output_device(), "Speakers");
}

// Rooms at the edges of a float: each is refused or brought into 0.5 m …
// 1 km, and the stream openings that follow (which rebuild the reflections
// under the engine lock) still answer.
TEST_F(EngineCommands, NoRoomHoldsUpTheStreamOpeningsAfterIt) {
  // Without an input device start_passthrough would be rejected, and the stream openings could not
  // be tested.
  platform::add_device(*audio, {"mic", DeviceDirection::Input, "Microphone", "mic"});
  struct Case {
    // Kept as text so that the numbers reach the parser exactly as written.
    const char *w, *l, *h;
    // Width 0 marks the whole row as refused; the plain 6 x 8 x 3 room must then still be stored.
    float width, length, height;  // as stored; 0 = refused
  };
  // 1e-40 is positive, though smaller than any normal float, and is raised to 0.5. -1e-40 is just
  // as tiny but refused, so the sign has to count before the value is brought into range.
  const Case cases[] = {
      {"1e-15", "8", "3", 0.5f, 8, 3},
      {"1e-40", "1e-40", "1e-40", 0.5f, 0.5f, 0.5f},
      {"3e38", "3e38", "3e38", 1000, 1000, 1000},
      {"1e-15", "3e38", "2.5", 0.5f, 1000, 2.5f},
      {"6", "1e-30", "1e30", 6, 0.5f, 1000},
      {"0", "8", "3", 0, 0, 0},
      {"6", "-1e-40", "3", 0, 0, 0},
  };
  // The second list gives one object with keys and one as a plain array. The backslashes stay in
  // the text because the list ends up inside the roomJson string.
  const std::string objects[] = {
      "[]",
      R"([{\"x\":0.1,\"y\":0.1,\"z\":0,\"w\":1e-40,\"l\":3e38,\"h\":-3e38,\"material\":\"wood\"},)"
      R"([1,2,0,1,1,1,\"glass\"]])",
  };
  for (const Case& c : cases)
    for (const std::string& list : objects) {
      SCOPED_TRACE(std::string(c.w) + " x " + c.l + " x " + c.h + " objects " + list);
      const char* plain = R"({"roomJson":"[6,8,3,[\"wood\",\"wood\",\"wood\"],[3,4,1.7,0],[],[]]"})";
      // Stores a known room before each case, so that a refused one cannot be confused with what
      // an earlier row left behind.
      ASSERT_EQ(call_now(context, "set_virtual_room", plain).text, "null");
      const std::string room = std::string("[") + c.w + "," + c.l + "," + c.h +
                               R"(,[\"wood\",\"carpet\",\"wood\"],[0.2,0.3,0.1,0],)" +
                               R"([[0,0.3,0.2,0.1,1]],)" + list + "]";
      const test::Answer a = call_now(context, "set_virtual_room", R"({"roomJson":")" + room + "\"}");
      EXPECT_EQ(a.text, c.width > 0 ? "null" : "room dimensions must be positive");
      {
        std::lock_guard lock(engine->engine->mutex);
        const VirtualRoom& stored = engine->engine->state.spatial.room.room;
        EXPECT_EQ(stored.width, c.width > 0 ? c.width : 6.0f);
        EXPECT_EQ(stored.length, c.width > 0 ? c.length : 8.0f);
        EXPECT_EQ(stored.height, c.width > 0 ? c.height : 3.0f);
        // Object extents are limited as well: 3e38 and -3e38 must have come down to a magnitude of
        // at most 1000.
        for (const RoomObject& o : stored.objects)
          for (float extent : {o.w, o.l, o.h}) EXPECT_LE(std::fabs(extent), 1000.0f);
      }
      EXPECT_EQ(call_now(context, "start_passthrough").text, "null");
      EXPECT_EQ(call_now(context, "stop_passthrough").text, "null");
    }
}

}  // namespace
}  // namespace ondara
