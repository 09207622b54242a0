// The test-signal commands on an engine over the simulated device layer:
// argument reading, ear names, fallbacks, and a tone heard to its end and
// followed by resume_after_test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/test_signals/spatial_test_signals.h"
#include "command_harness.h"
#include "platform/audio/simulated_device_layer.h"
#include "support/signal.h"

namespace ondara {
namespace {

using platform::DeviceDirection;
using test::call_now;

// Commands go in through `context`, and the sound comes out through `audio`, whose output device
// "desk" is pumped by hand. Time passes for the engine only as frames are pumped, so the tests can
// stop at an exact frame.
struct TestSignalCommands : ::testing::Test {
  test::TempFolder folder;
  std::shared_ptr<platform::SimulatedAudio> audio = platform::make_simulated_audio();
  std::shared_ptr<AudioEngine> engine;
  CommandContext context;

  void SetUp() override {
    platform::add_device(*audio, {"desk", DeviceDirection::Output, "Desk Speakers", "desk"});
    platform::add_device(*audio, {"mic", DeviceDirection::Input, "Microphone", "mic"});
    // The engine and the commands' device access are built from this one layer, so both see the
    // same simulated devices.
    auto layer =
        std::make_shared<platform::AudioDeviceLayer>(platform::make_simulated_device_layer(audio));
    auto created = AudioEngine::create(*layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    context.managed.engine = engine;
    context.app = test::make_test_app(folder.path);
    context.devices = layer;
  }

  // The next frames the output device receives, one channel.
  std::vector<float> hear(size_t frames, size_t channel) {
    auto out = platform::pump_output(*audio, "desk", frames);
    EXPECT_TRUE(out.ok()) << out.error_text();
    return out.ok() ? test::deinterleave(*out, 2, channel) : std::vector<float>{};
  }
  // Both channels come from one pump. Two calls of `hear` would return consecutive stretches, not
  // the two ears at the same moment. A failed pump is recorded and gives two empty vectors.
  std::pair<std::vector<float>, std::vector<float>> hear_both(size_t frames) {
    auto out = platform::pump_output(*audio, "desk", frames);
    EXPECT_TRUE(out.ok()) << out.error_text();
    if (!out.ok()) return {};
    return {test::deinterleave(*out, 2, 0), test::deinterleave(*out, 2, 1)};
  }
};

// The rows share one engine, and a new signal replaces the one before it without a stop in
// between. set_tone_balance comes first because it stores a setting and starts nothing, so the
// engine must still be Idle; stop_tone comes last and must silence the motion sound.
TEST_F(TestSignalCommands, EachCommandStartsItsSignal) {
  struct Case {
    const char* name;
    const char* args;
    EngineMode mode;
  } cases[] = {
      {"set_tone_balance", R"({"balanceDb":6})", EngineMode::Idle},
      {"play_calibration_tone", R"({"freq":1000,"durationMs":0,"volume":0.5})", EngineMode::Tone},
      {"play_tone_at_db", R"({"freq":1000,"dbLevel":-20,"durationMs":500})", EngineMode::Tone},
      {"play_balance_tone", R"({"freq":1000,"balanceDb":3,"durationMs":500,"volume":0.5})",
       EngineMode::Tone},
      {"play_band_complex", R"({"centerHz":1000,"bandwidthOct":1,"levelDb":-20,"durationMs":500})",
       EngineMode::Tone},
      {"play_masker_probe",
       R"({"maskerFreq":500,"maskerDb":-20,"probeFreq":1000,"probeDb":-30,"durationMs":500})",
       EngineMode::Tone},
      {"play_test_spatial_sound",
       R"({"azimuth":30,"elevation":0,"distance":2,"soundType":1,"durationMs":500})",
       EngineMode::Playback},
      {"play_test_spatial_motion", R"({"pattern":0,"durationMs":500})", EngineMode::Playback},
      {"stop_tone", "{}", EngineMode::Idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call_now(context, c.name, c.args);
    // A command must answer exactly once, whether it resolves or rejects.
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(engine->mode(), c.mode);
    // 4800 frames are 100 ms at 48 kHz, well inside the 500 ms signals, so a signal that was
    // started is still sounding. The calibration tone has duration 0 and is expected to sound as
    // well.
    const double level = test::rms(hear(4800, 0));
    // Sound and mode have to agree both ways: some level in Tone and Playback, exact silence in
    // Idle.
    EXPECT_EQ(level > 0.0, c.mode != EngineMode::Idle) << level;
  }
}

// Ear names are compared exactly: only "left" and "right" pick one ear.
TEST_F(TestSignalCommands, EarNamesAreCaseSensitive) {
  struct Case {
    // The fragment carries its own quotes, so the table can tell the string "" from a bare null
    // and from a key that is left out.
    const char* ear;  // JSON fragment, or nullptr for no key
    bool left, right;
  } cases[] = {{R"("left")", true, false}, {R"("right")", false, true}, {R"("Left")", true, true},
               {R"("RIGHT")", true, true}, {"null", true, true},        {nullptr, true, true},
               {R"("")", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ear ? c.ear : "missing");
    std::string args = R"({"freq":1000,"dbLevel":-20,"durationMs":0)";
    if (c.ear) args += std::string(R"(,"ear":)") + c.ear;
    args += "}";
    ASSERT_EQ(call_now(context, "play_tone_at_db", args).text, "null");
    const auto [left, right] = hear_both(4800);
    // An ear that was not picked must be exactly zero. In the second row this also shows that the
    // left-ear tone of the first row leaves no tail behind.
    EXPECT_EQ(test::peak(left) > 0.0, c.left);
    EXPECT_EQ(test::peak(right) > 0.0, c.right);
  }
}

// The rows cover a fraction and a negative number where u32 is expected, a missing key, and a
// string where a number is expected. The text names the argument and the command in each case.
TEST_F(TestSignalCommands, RefusedArgumentsStartNothing) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"play_test_spatial_motion", R"({"pattern":2.5,"durationMs":500})",
       "invalid args `pattern` for command `play_test_spatial_motion`: invalid type: floating "
       "point `2.5`, expected u32"},
      {"play_tone_at_db", R"({"freq":1000,"durationMs":500})",
       "invalid args `dbLevel` for command `play_tone_at_db`: command play_tone_at_db missing "
       "required key dbLevel"},
      {"play_test_spatial_sound",
       R"({"azimuth":30,"elevation":0,"distance":2,"soundType":-1,"durationMs":500})",
       "invalid args `soundType` for command `play_test_spatial_sound`: invalid value: integer "
       "`-1`, expected u32"},
      {"play_calibration_tone", R"({"freq":1000,"durationMs":500,"volume":"loud"})",
       "invalid args `volume` for command `play_calibration_tone`: invalid type: string "
       "\"loud\", expected f32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call_now(context, c.name, c.args);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, c.text);
    // Mode and output are both checked, so a refused call may neither change the state nor let a
    // sound through.
    EXPECT_EQ(engine->mode(), EngineMode::Idle);
    EXPECT_EQ(test::peak(hear(480, 0)), 0.0);
  }
}

// soundType 7 is accepted and plays the pink noise of kind 0.
TEST_F(TestSignalCommands, SoundTypeSevenPlaysAsPinkNoise) {
  ASSERT_EQ(
      call_now(context, "play_test_spatial_sound",
               R"({"azimuth":-20,"elevation":10,"distance":1.5,"soundType":7,"durationMs":400})")
          .text,
      "null");
  // 400 ms at 48 kHz are 19200 frames, the whole length of the sound.
  const auto [left, right] = hear_both(19200);
  // Rendering again with the same arguments gives the same noise, so the output can be compared
  // sample for sample. This holds only while playback passes the rendered samples through
  // unchanged.
  const auto expected = render_spatial_sound(48000, -20, 10, 1.5f, 7, 400);
  EXPECT_EQ(left, expected.left);
  EXPECT_EQ(right, expected.right);
  // Pink throughout: no silent stretch between clicks, no 4 Hz pulsing.
  for (size_t start = 1200; start + 2400 <= 19200 - 1200; start += 2400) {
    // Seven windows of 2400 frames (50 ms) are checked, starting at 1200 and ending at 18000,
    // which leaves out 25 ms at both ends. A 4 Hz pulse lasts 250 ms, so its quiet part would fill
    // a window and drop below 0.3 of the overall level.
    EXPECT_GT(test::rms(std::span(left).subspan(start, 2400)), 0.3 * test::rms(left)) << start;
  }
}

// A 1000 ms tone at −20 dBFS on the right ear, heard to its end: the level,
// the silent left ear, 48001 frames, then Idle with the capture still open;
// resume_after_test returns to Processing.
TEST_F(TestSignalCommands, ToneEndsIdleAndResumeReturnsToProcessing) {
  // This opens the capture that the resume at the end depends on.
  ASSERT_EQ(call_now(context, "start_passthrough").text, "null");
  ASSERT_EQ(engine->mode(), EngineMode::Processing);
  ASSERT_EQ(call_now(context, "play_tone_at_db",
                     R"({"freq":1000,"dbLevel":-20,"durationMs":1000,"ear":"right"})")
                .text,
            "null");
  // These 48000 frames are the full 1000 ms, yet the engine is still in Tone: the end is noticed
  // on the frame after.
  const auto [left, right] = hear_both(48000);
  EXPECT_EQ(engine->mode(), EngineMode::Tone);
  EXPECT_EQ(test::peak(left), 0.0);
  // The steady middle of the second pulse (period 260 ms, 170 ms on).
  const std::span steady = std::span(right).subspan(12480 + 400, 7300);
  // The root of 2 turns the RMS of a sine into its peak, and 0.5 is the amplitude that counts as 0
  // dB here. At -20 dB the peak is 0.05, and 0.05 / 0.5 = 0.1 gives -20.
  EXPECT_NEAR(test::to_db(test::rms(steady) * std::sqrt(2.0) / 0.5), -20.0, 0.1);
  // Frame 48001 ends the tone and switches the mode.
  hear(1, 0);
  EXPECT_EQ(engine->mode(), EngineMode::Idle);

  ASSERT_EQ(call_now(context, "resume_after_test").text, "null");
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
}

TEST_F(TestSignalCommands, ResumeWithoutCaptureStaysIdle) {
  ASSERT_EQ(
      call_now(context, "play_calibration_tone", R"({"freq":500,"durationMs":10,"volume":1})").text,
      "null");
  // 10 ms are 480 frames; the one extra frame lets the engine notice the end and go Idle.
  hear(481, 0);
  EXPECT_EQ(engine->mode(), EngineMode::Idle);
  // Having nothing to resume is not an error: the command still answers null and leaves the engine
  // Idle.
  ASSERT_EQ(call_now(context, "resume_after_test").text, "null");
  EXPECT_EQ(engine->mode(), EngineMode::Idle);
}

}  // namespace
}  // namespace ondara
