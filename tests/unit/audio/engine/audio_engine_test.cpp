// AudioEngine on the simulated device layer: creation, the output stream and
// the passthrough lifecycle.
#include "audio/engine/audio_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/stream_callbacks.h"
#include "platform/audio/simulated_device_layer.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using platform::DeviceDirection;
using platform::SampleFormat;
using platform::SimulatedDevice;
using platform::StreamConfig;

// The id is what the tests use to pump or fail a device and to recognise its stream, while the
// name is what a pinned device setting is matched against.
SimulatedDevice output(std::string id, std::string name, StreamConfig config = {}) {
  return {std::move(id), DeviceDirection::Output, std::move(name), std::nullopt, config};
}
SimulatedDevice input(std::string id, std::string name, StreamConfig config = {}) {
  return {std::move(id), DeviceDirection::Input, std::move(name), std::nullopt, config};
}

struct EngineOnSimulatedAudio : ::testing::Test {
  // Shared between the device layer handed to the engine and the test, which through it adds
  // devices, moves samples and injects failures. Tests that loop over cases replace it, so nothing
  // carries over.
  std::shared_ptr<platform::SimulatedAudio> audio = platform::make_simulated_audio();

  std::shared_ptr<AudioEngine> create() {
    auto engine = AudioEngine::create(platform::make_simulated_device_layer(audio));
    // The fatal ASSERT macros need a function returning void, so a failure is recorded here and a
    // null pointer returned. Tests that go on to use the engine rely on creation having succeeded.
    EXPECT_TRUE(engine.ok()) << (engine.ok() ? "" : engine.error_text());
    return engine.ok() ? *engine : nullptr;
  }

  // Returns a snapshot of the open streams in one direction, so it has to be called again after
  // each start or stop.
  std::vector<platform::SimulatedStreamInfo> streams(DeviceDirection direction) {
    std::vector<platform::SimulatedStreamInfo> found;
    for (auto& s : platform::open_streams(*audio)) {
      if (s.direction == direction) found.push_back(s);
    }
    return found;
  }
};

TEST_F(EngineOnSimulatedAudio, CreationFailsWithoutAnOutputDevice) {
  auto engine = AudioEngine::create(platform::make_simulated_device_layer(audio));
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error_text(), "no default output device");
}

TEST_F(EngineOnSimulatedAudio, CreationOpensTheDefaultOutputAtItsRateAndPlaysSilence) {
  // A rate, channel count and format unlike the usual 48 kHz stereo float show that the engine's
  // state comes from the device.
  add_device(*audio, output("speakers", "Speakers", {44100, 1, SampleFormat::I16}));
  auto engine = create();
  ASSERT_TRUE(engine);
  {
    // The state is read under the engine's mutex, and the braces release it before the stream is
    // pumped.
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_EQ(engine->engine->state.mode, EngineMode::Idle);
    EXPECT_EQ(engine->engine->state.sample_rate, 44100.0f);
    EXPECT_EQ(engine->engine->state.output_channels, 1u);
  }
  // The counter is global to the process and may already have been raised by other tests, so the
  // difference is checked and not the absolute value.
  const uint64_t calls = output_callback_count.load();
  auto played = pump_output(*audio, "speakers", 512);
  ASSERT_TRUE(played.ok());
  for (float v : *played) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(output_callback_count.load(), calls + 1);
}

TEST_F(EngineOnSimulatedAudio, OutputFailuresAreReportedWithTheirTexts) {
  struct Case {
    const char* name;
    StreamConfig config;
    std::optional<platform::SimulatedOp> failing;
    std::string expected;
  };
  const Case cases[] = {
      {"24-bit device", {48000, 2, SampleFormat::I24}, {}, "unsupported output sample format"},
      {"build fails", {}, platform::SimulatedOp::Build, "device busy"},
      {"start fails", {}, platform::SimulatedOp::Start, "device busy"},
      {"config fails", {}, platform::SimulatedOp::Config, "device busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulation per case keeps an injected failure from reaching the next one.
    audio = platform::make_simulated_audio();
    add_device(*audio, output("dac", "DAC", c.config));
    // The 24-bit case injects nothing, because its format alone makes creation fail. The others
    // use a default configuration and fail at one operation, whose text must come back unchanged.
    if (c.failing) fail_operation(*audio, *c.failing, "device busy");
    auto engine = AudioEngine::create(platform::make_simulated_device_layer(audio));
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error_text(), c.expected);
    // A failing start comes after the stream has been built, so that stream must have been closed
    // again.
    EXPECT_TRUE(streams(DeviceDirection::Output).empty());
  }
}

TEST_F(EngineOnSimulatedAudio, StreamErrorRaisesTheWatchdogFlag) {
  add_device(*audio, output("speakers", "Speakers"));
  auto engine = create();
  // The capture starts after creation, so the comparison below covers just what the stream error
  // logs.
  test::LogCapture log;
  // The flag is global, so it is cleared first. The exchange below reads and clears it in one
  // step, leaving nothing for later tests.
  output_stream_failed.store(false);
  fail_streams(*audio, "speakers", "device unplugged");
  EXPECT_TRUE(output_stream_failed.exchange(false));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[ondara] output stream error: device unplugged"});
}

TEST_F(EngineOnSimulatedAudio, PassthroughPlaysTheCableUnchangedAtTheOutputRate) {
  add_device(*audio, output("speakers", "Speakers", {48000, 2, SampleFormat::F32}));
  add_device(*audio, input("mic", "Microphone", {44100, 1, SampleFormat::I16}));
  // Both inputs run at 44100 Hz while the output runs at 48000 Hz, so the capture rate seen below
  // cannot have come from either input's own setting.
  add_device(*audio, input("cable", "Ondara Audio", {44100, 2, SampleFormat::F32}));
  auto engine = create();
  ASSERT_TRUE(engine->start_passthrough().ok());
  EXPECT_EQ(engine->mode(), EngineMode::Processing);

  const auto capture = streams(DeviceDirection::Input);
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(capture[0].device_id, "cable");          // the virtual cable beats the default input
  EXPECT_EQ(capture[0].config.sample_rate, 48000u);  // opened at the output's rate
  EXPECT_EQ(capture[0].config.channels, 2u);

  // With everything off the tone comes out at its level, 319 frames later
  // (the guard's and the limiter's lookahead).
  const auto tone = test::sine(1000.0, 48000.0, 4800, 0.1);
  std::vector<float> captured(2 * tone.size());
  // Samples are interleaved, two per frame, with the same tone in both channels.
  for (size_t i = 0; i < tone.size(); ++i) captured[2 * i] = captured[2 * i + 1] = tone[i];
  ASSERT_TRUE(push_input(*audio, "cable", captured).ok());
  auto played = pump_output(*audio, "speakers", tone.size());
  ASSERT_TRUE(played.ok());
  for (size_t channel : {0u, 1u}) {
    const auto out = test::deinterleave(*played, 2, channel);
    // The processing delay must show up as near silence, so the bound stops one frame short of the
    // 319.
    EXPECT_LT(test::peak(std::span<const float>(out).first(318)), 1e-3);
    // Skipping 960 frames passes the delay and the onset. The remaining 3840 frames hold exactly
    // 80 periods of 48 frames, so the amplitude is measured over whole periods.
    const auto steady = std::span<const float>(out).subspan(960);
    EXPECT_NEAR(test::to_db(test::amplitude_at(steady, 1000.0, 48000.0) / 0.1), 0.0, 0.01);
  }
}

TEST_F(EngineOnSimulatedAudio, MonoInputFeedsBothChannels) {
  add_device(*audio, output("speakers", "Speakers"));
  // The input is mono and unsigned 16-bit, so this covers both the sample conversion and the
  // spreading to two channels.
  add_device(*audio, input("mic", "Microphone", {48000, 1, SampleFormat::U16}));
  auto engine = create();
  ASSERT_TRUE(engine->start_passthrough().ok());
  {
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_EQ(engine->engine->state.input_channels, 1u);
  }
  std::vector<uint16_t> captured(4800);
  const auto tone = test::sine(1000.0, 48000.0, captured.size(), 0.25);
  // The stream takes samples in the device's own format, so the tone is converted before it is
  // pushed.
  for (size_t i = 0; i < captured.size(); ++i) captured[i] = to_device_sample<uint16_t>(tone[i]);
  ASSERT_TRUE(push_input(*audio, "mic", std::span<const uint16_t>(captured)).ok());
  auto played = pump_output(*audio, "speakers", captured.size());
  ASSERT_TRUE(played.ok());
  const auto left = test::deinterleave(*played, 2, 0), right = test::deinterleave(*played, 2, 1);
  // Both channels carry the same source through the same settings, so they must match exactly and
  // not just closely.
  EXPECT_EQ(left, right);
  EXPECT_NEAR(test::amplitude_at(std::span<const float>(left).subspan(960), 1000.0, 48000.0), 0.25,
              0.001);
}

TEST_F(EngineOnSimulatedAudio, PinnedInputChoiceAndFallbacks) {
  struct Case {
    const char* name;
    std::vector<SimulatedDevice> inputs;
    std::string pin;
    std::string opened;  // empty: fails with `error`
    std::string error;
    bool fallback_line;
  };
  // Devices with equal names are told apart by a counter, so "USB Mic (2)" means the second one
  // listed. A missing pin falls back to the default input, and the error names the pin when there
  // is no default either.
  const Case cases[] = {
      {"second of two equal names",
       {input("usb1", "USB Mic"), input("usb2", "USB Mic")},
       "USB Mic (2)",
       "usb2",
       "",
       false},
      {"missing pin falls back to the default",
       {input("mic", "Microphone")},
       "Gone",
       "mic",
       "",
       true},
      {"missing pin, no inputs",
       {},
       "Gone",
       "",
       "input device 'Gone' not found and no fallback available",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio = platform::make_simulated_audio();
    add_device(*audio, output("speakers", "Speakers"));
    for (const auto& d : c.inputs) add_device(*audio, d);
    auto engine = create();
    // Setting the pin reports nothing; the name is looked up when passthrough starts, which is
    // where a missing device shows.
    engine->set_input_device(c.pin);
    test::LogCapture log;
    const auto started = engine->start_passthrough();
    if (c.opened.empty()) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error_text(), c.error);
      // A failed first start must leave the engine idle, not half way into processing.
      EXPECT_EQ(engine->mode(), EngineMode::Idle);
    } else {
      ASSERT_TRUE(started.ok()) << started.error_text();
      EXPECT_EQ(streams(DeviceDirection::Input).at(0).device_id, c.opened);
    }
    // The fallback line is logged before the fallback itself is tried, so it is expected in the
    // third case too, where the start then fails.
    const std::vector<std::string> expected_log =
        c.fallback_line ? std::vector<std::string>{"[ondara] pinned input 'Gone' not found, "
                                                   "falling back"}
                        : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), expected_log);
    EXPECT_EQ(engine->pinned_input_device(), c.pin);  // a failed lookup keeps the pin
  }
}

TEST_F(EngineOnSimulatedAudio, NoInputAtAllFails) {
  add_device(*audio, output("speakers", "Speakers"));
  auto engine = create();
  const auto started = engine->start_passthrough();
  ASSERT_FALSE(started.ok());
  // Without a pin the text speaks of the default device, unlike the pinned case above, which names
  // the missing one.
  EXPECT_EQ(started.error_text(), "no default input device");
}

TEST_F(EngineOnSimulatedAudio, PinnedOutputChoiceAndFallbacks) {
  // The output added first serves as the default here until the test clears it further down.
  add_device(*audio, output("speakers", "Speakers", {48000, 2, SampleFormat::F32}));
  add_device(*audio, output("hdmi", "HDMI", {44100, 2, SampleFormat::F32}));
  add_device(*audio, input("mic", "Microphone"));
  auto engine = create();

  engine->set_output_device("HDMI");
  // Starting replaces the output opened at creation with the pinned one. The capture then runs at
  // 44100 Hz, the rate of the new output, so the output has to be settled before the input is
  // opened.
  ASSERT_TRUE(engine->start_passthrough().ok());
  EXPECT_EQ(streams(DeviceDirection::Output).at(0).device_id, "hdmi");
  EXPECT_EQ(streams(DeviceDirection::Input).at(0).config.sample_rate, 44100u);

  engine->set_output_device("Gone");
  {
    test::LogCapture log;
    // Passthrough is already running here; starting again without a stop must be enough to move to
    // another output.
    ASSERT_TRUE(engine->start_passthrough().ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[ondara] pinned output 'Gone' not found, "
                                                    "using system default"});
  }
  EXPECT_EQ(streams(DeviceDirection::Output).at(0).device_id, "speakers");

  // The speakers are still present but no longer the default. The fallback asks for the default
  // and does not pick any device left, so the start fails.
  set_default_device(*audio, DeviceDirection::Output, std::nullopt);
  const auto started = engine->start_passthrough();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error_text(), "output device 'Gone' not found and no default output available");
  EXPECT_TRUE(streams(DeviceDirection::Output).empty());  // no output stream is left
}

TEST_F(EngineOnSimulatedAudio, UnsupportedInputKeepsTheRunningPassthrough) {
  add_device(*audio, output("speakers", "Speakers"));
  add_device(*audio, input("mic", "Microphone"));
  // The I32 format is what makes this input unsupported; the device itself can be found and
  // pinned.
  add_device(*audio, input("pro", "Pro Interface", {48000, 2, SampleFormat::I32}));
  auto engine = create();
  ASSERT_TRUE(engine->start_passthrough().ok());
  // Counts the streams built so far, so that the failed restart below can be measured by how many
  // it adds.
  const uint64_t built = streams_built(*audio);

  engine->set_input_device("Pro Interface");
  const auto started = engine->start_passthrough();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error_text(), "unsupported input sample format");
  // The old capture stream and the mode must survive the failed switch. A restart that closed the
  // input before checking the new format would break this.
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
  EXPECT_EQ(streams(DeviceDirection::Input).at(0).device_id, "mic");
  EXPECT_EQ(streams_built(*audio), built + 1);  // the output was reopened
}

TEST_F(EngineOnSimulatedAudio, StopAndResumeFollowTheCapturePath) {
  add_device(*audio, output("speakers", "Speakers"));
  add_device(*audio, input("mic", "Microphone"));
  auto engine = create();

  engine->stop_passthrough();  // while idle: nothing to do, no error
  EXPECT_EQ(engine->mode(), EngineMode::Idle);
  engine->resume_after_test();  // no capture path: stays Idle
  EXPECT_EQ(engine->mode(), EngineMode::Idle);

  ASSERT_TRUE(engine->start_passthrough().ok());
  // These 64 stereo frames stay in the capture ring because the output is not pumped, which gives
  // the resume below something stale to clear.
  const std::vector<float> frames(2 * 64, 0.5f);
  ASSERT_TRUE(push_input(*audio, "mic", frames).ok());

  {  // a tone still playing: resume changes nothing
    std::lock_guard lock(engine->engine->mutex);
    // The mode is written directly, standing in for a test signal without having to play one.
    engine->engine->state.mode = EngineMode::Tone;
  }
  engine->resume_after_test();
  EXPECT_EQ(engine->mode(), EngineMode::Tone);

  {  // the test signal has ended
    std::lock_guard lock(engine->engine->mutex);
    engine->engine->state.mode = EngineMode::Idle;
  }
  engine->resume_after_test();
  // Processing returns because the mode was Idle and a capture stream is open; the two earlier
  // calls each lacked one of these.
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
  {
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_TRUE(ring_empty(engine->engine->state.capture_l));  // stale frames cleared
  }

  engine->stop_passthrough();
  EXPECT_EQ(engine->mode(), EngineMode::Idle);
  EXPECT_TRUE(streams(DeviceDirection::Input).empty());
  EXPECT_EQ(streams(DeviceDirection::Output).size(), 1u);  // output keeps playing silence
  // With the input gone the output must give exact zeros, so nothing captured earlier may leak
  // out.
  auto played = pump_output(*audio, "speakers", 64);
  ASSERT_TRUE(played.ok());
  for (float v : *played) ASSERT_EQ(v, 0.0f);
}

TEST_F(EngineOnSimulatedAudio, LoudGuardSettingIsAppliedAndLogged) {
  add_device(*audio, output("speakers", "Speakers"));
  auto engine = create();
  // Opened after creation, so the log holds the guard's line alone.
  test::LogCapture log;
  engine->set_loud_guard(false, 0.5f);
  {
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_FALSE(engine->engine->state.loud_guard.enabled);
    // The headroom is stored as a power ratio: 12 dB gives 10^(12/10) = 15.8489. It is updated
    // although the guard is being switched off.
    EXPECT_NEAR(engine->engine->state.loud_guard.headroom, 15.848932f, 1e-4);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ondara/guard] off at strength 0.50: acts 12 dB "
                                                  "over the program level"});
}

}  // namespace
}  // namespace ondara
