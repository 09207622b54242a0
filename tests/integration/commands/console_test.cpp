// ondara-console against a private PulseAudio server: commands sent as JSON
// lines steer the engine, and what reaches the output sink is recorded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "integration/commands/console_process.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "unit/desktop/temp_dir.h"
#include "util/json/reader.h"

namespace ondara {
namespace {

// Per-channel levels in dB of a recorded stereo stretch of the 1 kHz sine,
// read from 10 ms pieces (ten whole periods each). A loaded test machine's
// sound server leaves gaps, which only ever lower a piece's level, so the
// level is the upper quartile of the pieces rather than their mean.
struct StereoLevel {
  double left_db = 0;
  double right_db = 0;
};

double piece_level_db(const std::vector<float>& interleaved, size_t channel) {
  constexpr size_t kPiece = 480;
  std::vector<double> levels;
  std::vector<float> piece(kPiece);
  for (size_t start = 0; (start + kPiece) * 2 <= interleaved.size(); start += kPiece) {
    for (size_t i = 0; i < kPiece; ++i) piece[i] = interleaved[(start + i) * 2 + channel];
    levels.push_back(20.0 * std::log10(std::max(test::rms(piece), 1e-12)));
  }
  if (levels.empty()) return -999;
  const size_t upper_quartile = levels.size() * 3 / 4;
  std::nth_element(levels.begin(), levels.begin() + upper_quartile, levels.end());
  return levels[upper_quartile];
}

StereoLevel levels_of(const std::vector<float>& interleaved) {
  return {piece_level_db(interleaved, 0), piece_level_db(interleaved, 1)};
}

class ConsoleAgainstPulse : public test::PulseServerTest {
 protected:
  void SetUp() override {
    test::PulseServerTest::SetUp();
    auto cable = test::load_virtual_cable(*server);
    ASSERT_TRUE(cable.ok()) << cable.error_text();
    cable_ = *cable;
    auto speakers = test::load_null_sink(*server, "speakers", std::string("Speakers"));
    ASSERT_TRUE(speakers.ok()) << speakers.error_text();
    speakers_ = *speakers;
    ASSERT_TRUE(test::set_default_sink(*server, speakers_.name).ok());
    // A 1 kHz sine at -26 dBFS on both channels, played into the cable.
    const std::vector<float> mono = test::sine(1000.0, 48000.0, 48000, 0.05);
    std::vector<float> stereo;
    for (float x : mono) {
      stereo.push_back(x);
      stereo.push_back(x);
    }
    auto player = test::play_into_sink(*server, cable_.sink.name, stereo);
    ASSERT_TRUE(player.ok()) << player.error_text();
    player_ = std::move(*player);
    console_ = test::start_console();
    ASSERT_NE(console_, nullptr);
  }

  void TearDown() override {
    console_.reset();
    player_.reset();
    test::PulseServerTest::TearDown();
  }

  // The output's level once a change has reached the sink.
  // The output's level once a change has reached the sink. A recording the
  // loaded server left (nearly) silent after the signal began is taken again,
  // at most twice.
  StereoLevel settled_output_level() {
    ::usleep(400'000);
    StereoLevel level{-999, -999};
    for (int attempt = 0; attempt < 3 && level.left_db < -100; ++attempt) {
      auto recorded =
          test::record_source(*server, speakers_.monitor(), {.frames = 48000, .threshold = 0.001f});
      EXPECT_TRUE(recorded.ok()) << recorded.error_text();
      if (!recorded.ok()) break;
      level = levels_of(*recorded);
    }
    return level;
  }

  test::VirtualCable cable_;
  test::NullSink speakers_;
  std::unique_ptr<test::Player> player_;
  std::unique_ptr<test::Console> console_;
};

TEST_F(ConsoleAgainstPulse, CommandsSteerThePassthroughAsTheySay) {
  ASSERT_EQ(console_->call(R"({"cmd":"start_passthrough"})"),
            R"({"cmd":"start_passthrough","ok":null})");
  ASSERT_TRUE(test::restart_sink_clock(*server, speakers_.name).ok());
  const StereoLevel start = settled_output_level();
  // The cable's signal arrives at its own level.
  EXPECT_NEAR(start.left_db, 20 * std::log10(0.05 / std::sqrt(2.0)), 0.5);
  EXPECT_NEAR(start.right_db - start.left_db, 0.0, 0.05);

  EXPECT_EQ(console_->call(R"({"cmd":"set_user_balance","args":{"balance":0.25}})"),
            R"({"cmd":"set_user_balance","ok":null})");
  const StereoLevel balanced = settled_output_level();
  // Both channels carry the same signal, so the balance shows as the
  // difference between them; the right channel keeps its level.
  EXPECT_NEAR(balanced.left_db - balanced.right_db, -2.50, 0.05);
  EXPECT_NEAR(balanced.right_db - start.right_db, 0.0, 0.1);
  ASSERT_EQ(console_->call(R"({"cmd":"set_user_balance","args":{"balance":0}})"),
            R"({"cmd":"set_user_balance","ok":null})");

  // volume × boost scales the output on both paths. The chain's level match
  // judges 3-second windows against the volume current when a window closes,
  // so volume changes on the chain are made while bypassed: a bypassed block
  // restarts the window and keeps the match from reading a mixed one.
  const std::string bypass_on = R"({"cmd":"set_bypass","args":{"bypassed":true}})";
  const std::string bypass_off = R"({"cmd":"set_bypass","args":{"bypassed":false}})";
  struct Step {
    std::vector<std::string> lines;
    double expected_db;  // relative to the start; below -100: silence
  } steps[] = {
      {{bypass_on, R"({"cmd":"set_volume","args":{"volume":0.5}})", bypass_off}, -6.02},
      {{bypass_on, R"({"cmd":"set_volume_boost","args":{"gain":1.5}})", bypass_off}, -2.50},
      {{bypass_on, R"({"cmd":"set_volume_boost","args":{"gain":9}})", bypass_off}, 0.0},  // 2
      {{bypass_on, R"({"cmd":"set_volume","args":{"volume":-3}})", bypass_off}, -200},    // 0
      {{bypass_on, R"({"cmd":"set_volume","args":{"volume":0.25}})"}, -6.02},  // bypass path
      {{R"({"cmd":"set_volume","args":{"volume":1}})"}, 6.02},
      {{bypass_off}, 6.02},
      // A 12 dB cut at the tone's frequency acts on the chain only.
      {{bypass_on,
        R"({"cmd":"apply_eq","args":{"profileJson":"{\"profile_name\":\"Cut\",\"bands\":[{\"freq\":1000,\"gain_db\":-12,\"q\":1,\"filter_type\":\"peak\"}],\"explanation\":\"\"}"}})",
        bypass_off},
       6.02 - 12.0},
      {{bypass_on}, 6.02},
  };
  for (const Step& step : steps) {
    for (const std::string& line : step.lines) {
      const std::string answer = console_->call(line);
      EXPECT_NE(answer.find("\"ok\":null"), std::string::npos) << line << " -> " << answer;
      // Let a few bypassed blocks run before the next change.
      if (line == bypass_on) ::usleep(100'000);
    }
    const std::string& what = step.lines.size() > 1 ? step.lines[1] : step.lines[0];
    if (step.expected_db < -100) {
      ::usleep(400'000);
      auto recorded =
          test::record_source(*server, speakers_.monitor(), {.frames = 4800, .threshold = 0.0f});
      ASSERT_TRUE(recorded.ok());
      EXPECT_EQ(test::peak(*recorded), 0.0) << what;
      continue;
    }
    const StereoLevel now = settled_output_level();
    EXPECT_NEAR(now.left_db - start.left_db, step.expected_db, 0.1) << what;
    EXPECT_NEAR(now.right_db - start.right_db, step.expected_db, 0.1) << what;
  }

  const StereoLevel playing = settled_output_level();
  const std::string levels = console_->call(R"({"cmd":"get_audio_levels"})");
  const std::string prefix = R"({"cmd":"get_audio_levels","ok":{"rms_l":)";
  ASSERT_EQ(levels.substr(0, prefix.size()), prefix) << levels;
  auto parsed = json_parse_value(levels);
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  const JsonValue* snapshot = parsed->find("ok");
  ASSERT_NE(snapshot, nullptr);
  for (const char* key : {"rms_l", "rms_r", "bands", "proc_load", "limiter_gr_db", "guard_cut_db",
                          "stage_on", "stage_gain_db", "stage_level_db"}) {
    EXPECT_NE(snapshot->find(key), nullptr) << key;
  }
  // The meters show the programme without volume × boost (here 2, +6.02 dB
  // in the recording) and map -60…0 dBFS onto 0…1.
  EXPECT_NEAR(playing.left_db - start.left_db, 6.02, 0.1);
  EXPECT_NEAR(snapshot->find("rms_l")->number, (start.left_db + 60.0) / 60.0, 0.01);
  EXPECT_NEAR(snapshot->find("rms_r")->number, (start.right_db + 60.0) / 60.0, 0.01);
  EXPECT_EQ(snapshot->find("stage_on")->kind, JsonValue::Kind::boolean);
  EXPECT_EQ(snapshot->find("bands")->items.size(), 8u);
  EXPECT_EQ(snapshot->find("stage_gain_db")->items.size(), 22u);

  EXPECT_EQ(console_->call(R"({"cmd":"stop_passthrough"})"),
            R"({"cmd":"stop_passthrough","ok":null})");
}

TEST_F(ConsoleAgainstPulse, MalformedCallsGetTheFrameTextsAndChangeNothing) {
  ASSERT_EQ(console_->call(R"({"cmd":"start_passthrough"})"),
            R"({"cmd":"start_passthrough","ok":null})");
  ASSERT_TRUE(test::restart_sink_clock(*server, speakers_.name).ok());
  const StereoLevel before = settled_output_level();
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {R"({"cmd":"set_volume","args":{"volume":"0.1"}})",
       R"({"cmd":"set_volume","error":"invalid args `volume` for command `set_volume`: invalid type: string \"0.1\", expected f32"})"},
      {R"({"cmd":"set_volume","args":{"level":0.1}})",
       R"({"cmd":"set_volume","error":"invalid args `volume` for command `set_volume`: command set_volume missing required key volume"})"},
      {R"({"cmd":"set_volume","args":[0.1]})",
       R"({"cmd":"set_volume","error":"invalid args `volume` for command `set_volume`: command set_volume missing required key volume"})"},
      {R"({"cmd":"set_volume","args":{"volume":1e39}})",
       R"({"cmd":"set_volume","error":"invalid args `volume` for command `set_volume`: number out of range"})"},
      {R"({"cmd":"set_user_balance","args":{"balance":null}})",
       R"({"cmd":"set_user_balance","error":"invalid args `balance` for command `set_user_balance`: invalid type: null, expected f32"})"},
      {R"({"cmd":"set_bypass","args":{"bypassed":1}})",
       R"({"cmd":"set_bypass","error":"invalid args `bypassed` for command `set_bypass`: invalid type: integer `1`, expected a boolean"})"},
      {R"({"cmd":"Set_volume","args":{"volume":0.1}})",
       R"({"cmd":"Set_volume","error":"Command Set_volume not found"})"},
      {R"({"cmd":"set_volume ","args":{"volume":0.1}})",
       R"({"cmd":"set_volume ","error":"Command set_volume  not found"})"},
      {R"({"cmd":"apply_eq","args":{"profileJson":5}})",
       R"({"cmd":"apply_eq","error":"invalid args `profileJson` for command `apply_eq`: invalid type: integer `5`, expected a string"})"},
      {R"({"cmd":"apply_eqs","args":{}})",
       R"({"cmd":"apply_eqs","error":"Command apply_eqs not found"})"},
      {R"({"cmd":5})",
       R"({"error":"invalid command line: expected an object with a string \"cmd\""})"},
      {R"(not json)", R"({"error":"invalid command line: expected ident at line 1 column 2"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(console_->call(c.line), c.answer) << c.line;
  const StereoLevel after = settled_output_level();
  EXPECT_NEAR(after.left_db, before.left_db, 0.1);
  EXPECT_NEAR(after.right_db, before.right_db, 0.1);
  // Still answering after all of it.
  EXPECT_EQ(console_->call(R"({"cmd":"mac_tap_supported"})"),
            R"({"cmd":"mac_tap_supported","ok":false})");
  // The console's render endpoints are the same server's sinks.
  EXPECT_EQ(console_->call(R"({"cmd":"get_default_output"})"),
            R"({"cmd":"get_default_output","ok":{"id":"speakers","name":"Speakers"}})");
}

// A checked-in 16 kHz clip (tests/fixtures/tagger) as 48 kHz stereo frames.
std::vector<float> fixture_clip_48k(const std::string& file) {
  std::ifstream in(std::string(ONDARA_TEST_FIXTURES) + "/tagger/" + file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> mono;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {  // 16-bit samples after the header
    int16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    mono.push_back(static_cast<float>(v) / 32768.0f);
  }
  std::vector<float> stereo;
  for (size_t i = 0; i + 1 < mono.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float x = mono[i] + (mono[i + 1] - mono[i]) * static_cast<float>(k) / 3.0f;
      stereo.push_back(x);
      stereo.push_back(x);
    }
  }
  return stereo;
}

// Asks for the content tags until a new result (a later at_secs) arrives
// whose `louder` score is above its `softer` one, or `within` has passed.
bool tags_reach(test::Console& console, const char* louder, const char* softer,
                std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  double first_at = -1.0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto parsed = json_parse_value(console.call(R"({"cmd":"get_content_tags"})"));
    const JsonValue* tags = parsed.ok() ? parsed->find("ok") : nullptr;
    if (tags != nullptr && !tags->is_null()) {
      const double at = tags->find("at_secs")->number;
      if (first_at < 0.0) first_at = at;
      if (at > first_at && tags->find(louder)->number > tags->find(softer)->number) return true;
    }
    ::usleep(200'000);  // asking again: the tagger publishes once a second
  }
  return false;
}

TEST_F(ConsoleAgainstPulse, ContentTagsFollowSpeechAndMusic) {
  player_.reset();
  ASSERT_EQ(console_->call(R"({"cmd":"start_passthrough"})"),
            R"({"cmd":"start_passthrough","ok":null})");
  struct Case {
    const char* clip;
    const char* louder;
    const char* softer;
  } cases[] = {{"speech_0.wav", "speech", "music"}, {"music_2.wav", "music", "speech"}};
  for (const Case& c : cases) {
    auto player = test::play_into_sink(*server, cable_.sink.name, fixture_clip_48k(c.clip));
    ASSERT_TRUE(player.ok()) << player.error_text();
    EXPECT_TRUE(tags_reach(*console_, c.louder, c.softer, std::chrono::seconds(15))) << c.clip;
    // The analysers' own class agrees, for the captured input and for what
    // plays (once the block history holds mostly the new clip).
    const std::string content = std::string("\"content\":\"") + c.louder + "\"";
    for (const char* getter : {"get_source_analysis", "get_track_analysis"}) {
      const std::string ask = std::string(R"({"cmd":")") + getter + "\"}";
      std::string analysis;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (std::chrono::steady_clock::now() < deadline) {
        analysis = console_->call(ask);
        if (analysis.find(content) != std::string::npos) break;
        ::usleep(200'000);  // asking again: an analysis comes every 8192 frames
      }
      EXPECT_NE(analysis.find(content), std::string::npos) << c.clip << " " << analysis;
    }
  }
}

// Without ONNX Runtime the console says so once, get_content_tags answers
// null, and the passthrough and the analysers work as ever.
TEST_F(ConsoleAgainstPulse, WithoutOnnxRuntimeOnlyTheTagsAreMissing) {
  console_.reset();
  testing_support::TempDir dir;
  const std::string log = (dir.path / "stderr.txt").string();
  console_ = test::start_console({"ONDARA_ONNXRUNTIME=/nonexistent"}, false, log);
  ASSERT_NE(console_, nullptr);
  ASSERT_EQ(console_->call(R"({"cmd":"start_passthrough"})"),
            R"({"cmd":"start_passthrough","ok":null})");
  ASSERT_TRUE(test::restart_sink_clock(*server, speakers_.name).ok());
  EXPECT_NEAR(settled_output_level().left_db, 20 * std::log10(0.05 / std::sqrt(2.0)), 0.5);

  std::string analysis;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    analysis = console_->call(R"({"cmd":"get_track_analysis"})");
    if (analysis.find("\"summary\"") != std::string::npos) break;
    ::usleep(100'000);  // asking again: an analysis takes 8192 frames
  }
  EXPECT_NE(analysis.find("\"summary\""), std::string::npos) << analysis;
  EXPECT_EQ(analysis.find("\"content\":\"silence\""), std::string::npos) << analysis;
  EXPECT_EQ(console_->call(R"({"cmd":"get_content_tags"})"),
            R"({"cmd":"get_content_tags","ok":null})");

  console_.reset();  // exits: everything it had to say is in the file
  std::ifstream in(log);
  std::vector<std::string> tagger_lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("content tagger") != std::string::npos) tagger_lines.push_back(line);
  }
  EXPECT_EQ(tagger_lines,
            std::vector<std::string>{"[ondara] content tagger unavailable: cannot load /nonexistent: "
                                     "/nonexistent: cannot open shared object file: No such file or "
                                     "directory"});
}

}  // namespace
}  // namespace ondara
