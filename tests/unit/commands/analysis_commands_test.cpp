// The analysis commands over an engine on the simulated device layer, fed by
// the engine's own test tone as the output device pulls frames.
#include <gtest/gtest.h>

#include <mutex>

#include "audio/engine/audio_engine.h"
#include "audio/engine/rate_preparation.h"
#include "command_harness.h"
#include "platform/audio/simulated_device_layer.h"
#include "util/json/reader.h"

namespace ondara {
namespace {

using platform::DeviceDirection;
using test::call_now;

// The engine renders only when a test pumps the output device, so tests decide to the frame how
// much audio has been analysed.
struct AnalysisCommands : ::testing::Test {
  test::TempFolder folder;
  std::shared_ptr<platform::SimulatedAudio> audio = platform::make_simulated_audio();
  std::shared_ptr<AudioEngine> engine;
  CommandContext context;

  void SetUp() override {
    platform::add_device(*audio, {"spk", DeviceDirection::Output, "Speakers", "spk"});
    auto layer =
        std::make_shared<platform::AudioDeviceLayer>(platform::make_simulated_device_layer(audio));
    auto created = AudioEngine::create(*layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    context.managed.engine = engine;
    context.app = test::make_test_app(folder.path);
    context.devices = layer;
  }

  // An untimed full-scale 1 kHz tone, the right channel scaled by `right`.
  void play_tone(float right) {
    std::lock_guard lock(engine->engine->mutex);
    EngineState& s = engine->engine->state;
    // Starts from a default tone so that no field of an earlier one remains, then switches the
    // mode under the same lock.
    s.tone = ToneSpec{};
    s.tone.freq_hz = 1000.0f;
    s.tone.amplitude = 1.0f;
    s.tone.gain_l = 1.0f;
    s.tone.gain_r = right;
    s.mode = EngineMode::Tone;
  }

  // A failed assertion leaves only this helper; the test itself goes on.
  void pump(size_t frames) { ASSERT_TRUE(platform::pump_output(*audio, "spk", frames).ok()); }

  // The answer must be exactly one JSON value with nothing after it. On a failure the text is
  // shown and whatever was read is still returned.
  JsonValue answer(const char* name) {
    const std::string text = call_now(context, name).text;
    JsonReader reader = json_text_reader(text);
    JsonValue value;
    EXPECT_TRUE(json_read(reader, value) && json_read_end(reader)) << text;
    return value;
  }
  JsonValue track() { return answer("get_track_analysis"); }
};

const JsonValue& member(const JsonValue& object, const std::string& key) {
  // Gives a missing key something to refer to, so the test records the failure and goes on instead
  // of following a null pointer.
  static const JsonValue missing;
  const JsonValue* found = object.find(key);
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : missing;
}

TEST_F(AnalysisCommands, NullUntilExactlyOneWindowAfterReset) {
  play_tone(1.0f);
  for (const char* name : {"get_track_analysis", "get_source_analysis", "get_content_tags"}) {
    EXPECT_EQ(call_now(context, name).text, "null") << name;
  }
  // A window is 8192 frames. 8191 leave it one short, and the single frame pumped next completes
  // it.
  pump(8191);
  EXPECT_EQ(call_now(context, "get_track_analysis").text, "null");
  pump(1);
  EXPECT_NE(call_now(context, "get_track_analysis").text, "null");
  EXPECT_EQ(call_now(context, "get_source_analysis").text, "null");  // nothing captured

  EXPECT_EQ(call_now(context, "reset_track_analysis").text, "null");
  EXPECT_EQ(call_now(context, "get_track_analysis").text, "null");
  // The count starts again from zero after the reset. Had any earlier frames been kept, 8191 new
  // ones would already complete a window.
  pump(8191);
  EXPECT_EQ(call_now(context, "get_track_analysis").text, "null");
  pump(1);
  EXPECT_NE(call_now(context, "get_track_analysis").text, "null");
}

TEST_F(AnalysisCommands, TestToneInBothChannelsAndInverted) {
  struct Case {
    float right;
    double correlation;
    std::optional<double> presence;
  };
  // Equal channels correlate at 1. Inverted ones correlate at -1 and cancel in the sum of left and
  // right, so no presence can be given and null is expected.
  const Case cases[] = {{1.0f, 1.0, 20.0}, {-1.0f, -1.0, std::nullopt}};
  for (const Case& c : cases) {
    call_now(context, "reset_track_analysis");
    play_tone(c.right);
    pump(4 * 8192);
    const JsonValue r = track();
    EXPECT_EQ(member(r, "stereo_correlation").number, c.correlation);
    // Zero in both cases: equal channels have no side signal, and inverted ones have no mid signal
    // to compare the side with.
    EXPECT_EQ(member(r, "stereo_width").number, 0.0);
    if (c.presence) {
      EXPECT_EQ(member(r, "vocal_presence_db").number, *c.presence);
      EXPECT_NEAR(member(r, "vocal_center_hz").number, 1000.0, 20.0);
      const auto& bands = member(r, "band_db").items;
      // The band holding the 1 kHz tone reads exactly 0 dB and the bands checked next lie more
      // than 40 dB below it. Band 4 is not held to that limit.
      EXPECT_EQ(bands[3].number, 0.0);
      for (size_t j : {0u, 1u, 2u, 5u, 6u}) EXPECT_LT(bands[j].number, -40.0) << j;
    } else {
      EXPECT_TRUE(member(r, "vocal_presence_db").is_null());
    }
  }
}

TEST_F(AnalysisCommands, SilenceAndTheAnswersKeys) {
  pump(2 * 8192);  // Idle: digital silence
  const std::string text = call_now(context, "get_track_analysis").text;
  const JsonValue r = track();
  // Silence reads as a finite floor, as JSON has no way to write minus infinity.
  EXPECT_EQ(member(r, "level_dbfs").number, -200.0);
  EXPECT_EQ(member(r, "crest_db").number, 0.0);
  EXPECT_EQ(member(r, "content").string, "silence");
  // The text is checked as well, because once parsed -200 and -200.0 are the same number.
  EXPECT_NE(text.find("\"level_dbfs\":-200.0,"), std::string::npos);
  // Fixes the number of keys in the answer, so adding or removing one has to be matched here.
  EXPECT_EQ(r.members.size(), 29u);

  // Tags are put straight into the slot, so the answer is tested without any tagging having run.
  // The 3.25 comes back as `at_secs` and the final true as `silent`.
  engine->tag_slot->store({0.0f, 0.0f, 0.0f, 0.0f, 3.25f, 0.0f, true});
  EXPECT_EQ(call_now(context, "get_content_tags").text,
            "{\"speech\":0.0,\"music\":0.0,\"singing\":0.0,\"rap\":0.0,\"at_secs\":3.25,"
            "\"infer_ms\":0.0,\"silent\":true}");
}

TEST_F(AnalysisCommands, SourceAnalysisFollowsTheCapturedInput) {
  platform::add_device(*audio, {"mic", DeviceDirection::Input, "Microphone", "mic"});
  ASSERT_EQ(call_now(context, "start_passthrough").text, "null");
  std::vector<float> left_only(2 * 256);
  // Interleaved stereo: even positions are the left channel, alternating between -0.5 and 0.5, and
  // odd ones, the right channel, stay zero.
  for (size_t i = 0; i < 256; ++i) left_only[2 * i] = i % 2 ? 0.5f : -0.5f;
  // 40 rounds of 256 frames make 10240, enough for one window of 8192. Each round pushes before it
  // pumps, so the output has input to take.
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(platform::push_input(*audio, "mic", left_only).ok());
    pump(256);
  }
  const JsonValue source = answer("get_source_analysis");
  // Left only: side equals mid (a silent channel leaves the correlation at 1).
  EXPECT_EQ(member(source, "stereo_width").number, 1.0);
  EXPECT_EQ(member(source, "stereo_correlation").number, 1.0);
  {
    std::lock_guard lock(engine->engine->mutex);
    EXPECT_GT(engine->engine->state.tagger_feed.pushed, 0u);
  }
  call_now(context, "reset_track_analysis");
  EXPECT_EQ(call_now(context, "get_source_analysis").text, "null");
  // Held until the test ends, so no command may be called after this point.
  std::lock_guard lock(engine->engine->mutex);
  EXPECT_EQ(engine->engine->state.tagger_feed.pushed, 0u);
  EXPECT_EQ(ring_size(engine->engine->state.tagger_feed.ring), 0u);
}


// A new device rate 192 frames before an update is due: the half window of
// the old rate is dropped and the next record needs a whole window at the new
// rate; the same rate again changes nothing.
TEST_F(AnalysisCommands, RateChangeWhileAnUpdateIsDueStartsAfresh) {
  play_tone(1.0f);
  // 16192 frames in all: one window is complete and the frame count is 192 short of 16384.
  pump(8192 + 8000);
  const std::string before = call_now(context, "get_track_analysis").text;
  ASSERT_NE(before, "null");
  prepare_for_output(*engine->engine, 48000.5f, 2);  // within 1 Hz: kept
  EXPECT_EQ(call_now(context, "get_track_analysis").text, before);
  prepare_for_output(*engine->engine, 44100.0f, 2);
  EXPECT_EQ(call_now(context, "get_track_analysis").text, "null");
  pump(8191);
  EXPECT_EQ(call_now(context, "get_track_analysis").text, "null");
  pump(1);
  const JsonValue r = track();
  // 8192 frames at 44100 Hz are about 0.186 s, so the time counts only frames since the change.
  // The cast makes both sides floats for an exact comparison.
  EXPECT_EQ(static_cast<float>(member(r, "seconds").number), 8192.0f / 44100.0f);
  EXPECT_EQ(member(r, "band_db").items[3].number, 0.0);  // the tone is still "mid"
}
}  // namespace
}  // namespace ondara
