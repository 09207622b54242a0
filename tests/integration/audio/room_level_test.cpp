// Every room keeps the programme's loudness: a player captured per
// application (the default mode), the rooms and arrangements sent as the
// interface sends them, and the output's monitor measured in LUFS against
// bypass. Pink noise runs through every case, speech through the driest and
// the most reverberant built-in room with the interface's default
// arrangement. (Dense speech in the largest concrete room the custom-room
// dialog makes reads 0.5 to 2.3 dB below bypass: the level match equals
// energies, and that room's long tail, filling the pauses, counts in the
// gated loudness; see src/audio/spatial/README.md.)
//
// Each case waits until the level match has settled, then measures whole
// loops of the programme (so every case hears the same content): two of
// pink noise, five of speech.
// Longer figures for the same table: ONDARA_ROOM_LEVEL_SECONDS=10 (and
// ONDARA_ROOM_LEVEL_EVERY_SIGNAL=1 for speech in every case).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "capture/driverless_session.h"
#include "support/driverless_fixture.h"
#include "support/loudness.h"
#include "support/pulse_server.h"
#include "support/room_fixture.h"
#include "unit/commands/command_harness.h"
#include "util/json/reader.h"

// A namespace of its own: the unity build joins this file with others.
namespace ondara::test::room_level {

using namespace std::chrono_literals;

constexpr double kRate = 48000.0;

// Each mode of the spatial stage the interface reaches: its objects in the
// default (stereo) and the 5.1 arrangement, and the upmixer with the
// room's own sources when the mixer holds none.
struct Mode {
  const char* label;
  const char* arrangement;  // nullptr: the mixer emptied
};
constexpr Mode kModes[] = {{"stereo", "stereo"}, {"5.1", "surround51"}, {"upmixer", nullptr}};

struct Programme {
  const char* label;
  std::vector<float> loop;  // interleaved stereo, 48 kHz
  size_t pieces;            // loops measured per case
};

// Seconds of the loop, as a whole number of frames.
size_t frames_of(const Programme& p) { return p.loop.size() / 2; }

std::vector<float> loop_of(std::vector<float> mono, double seconds) {
  mono.resize(static_cast<size_t>(seconds * kRate), 0.0f);
  return interleave_stereo(mono);
}

// A sentence of espeak-ng, resampled by sox, normalised to −12 dBFS peak,
// padded with its pause to `seconds`, on a pink bed 40 dB below its level.
Result<std::vector<float>> speech(const std::string& dir, double seconds) {
  const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
  const std::string make =
      "espeak-ng -v en-us -s 160 -w '" + wav +
      "' 'The quick brown fox.' && sox '" + wav +
      "' -r 48000 -c 1 -b 32 -e floating-point -t raw '" + raw + "' gain -n -12";
  if (std::system(make.c_str()) != 0) return make_error("espeak-ng or sox failed: " + make);
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> mono;
  float x = 0.0f;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) mono.push_back(x);
  if (mono.empty() || mono.size() > static_cast<size_t>(seconds * kRate))
    return make_error("speech of " + std::to_string(mono.size()) + " frames");
  mono.resize(static_cast<size_t>(seconds * kRate), 0.0f);
  const std::vector<float> bed = pink_noise(mono.size(), kRate, -70.0, 3);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] += bed[i];
  return loop_of(std::move(mono), seconds);
}

// The loudness of a recording of whole loops, measured round the loop (its
// start again after its end, so where the recording began in the programme
// changes no block). A loaded machine leaves gaps in the output, which the
// programmes never have (the speech lies on a faint noise bed): 10 ms
// slices of digital silence are left out, as the output would have played
// them.
double loudness_of_what_played(const std::vector<float>& interleaved, size_t loop) {
  constexpr size_t kSlice = 2 * 480;
  std::vector<float> played;
  for (size_t at = 0; at + kSlice <= interleaved.size(); at += kSlice) {
    double energy = 0.0;
    for (size_t i = at; i < at + kSlice; ++i) energy += static_cast<double>(interleaved[i]) * interleaved[i];
    if (energy > 1e-9 * kSlice) played.insert(played.end(), interleaved.begin() + at, interleaved.begin() + at + kSlice);
  }
  const size_t wrap = std::min(played.size(), std::min<size_t>(2 * loop, 2 * static_cast<size_t>(0.3 * kRate)));
  played.insert(played.end(), played.begin(), played.begin() + wrap);
  return integrated_loudness(played, 2, kRate);
}

struct RoomLevelOnTheOutput : DriverlessPulse {
  CommandContext context;
  // Seconds of output measured per case; 0: the programme's pieces.
  double measure_seconds = 0.0;

  void SetUp() override {
    DriverlessPulse::SetUp();
    context.managed.engine = audio;
    if (const char* s = std::getenv("ONDARA_ROOM_LEVEL_SECONDS")) measure_seconds = std::atof(s);
  }

  Result<std::string> call(const std::string& name, const std::string& args) {
    const Answer a = call_now(context, name, args);
    if (!a.resolved) return make_error(name + ": " + a.text);
    return a.text;
  }

  Result<void> empty_the_mixer() {
    auto listed = call("get_all_sources", "{}");
    if (!listed) return make_error(listed.error_text());
    auto text = json_parse_value(*listed);  // a JSON string holding the list
    if (!text) return make_error(text.error_text());
    auto list = json_parse_value(text->string);
    if (!list) return make_error(list.error_text());
    for (const JsonValue& s : list->items) {
      const std::string id = std::to_string(s.find("id")->unsigned_integer);
      if (auto done = call("delete_audio_source", "{\"sourceId\":" + id + "}"); !done)
        return make_error(done.error_text());
    }
    return {};
  }

  std::shared_ptr<RoomLink> room_link() {
    std::lock_guard lock(audio->engine->mutex);
    return audio->engine->state.spatial.reverb.room->link();
  }

  // Waits until the level match has settled on what plays now: two of its
  // windows closed (the first may have begun before the change) and the
  // trim within 0.5 dB of its target.
  bool level_match_settled() {
    size_t closed = 0;
    uint64_t last_frames = 0;
    return eventually(
        [&] {
          std::lock_guard lock(audio->engine->mutex);
          const EngineState& s = audio->engine->state;
          if (s.match_frames < last_frames) ++closed;
          last_frames = s.match_frames;
          return closed >= 2 && std::fabs(std::log10(s.level_trim / s.level_target)) < 0.025;
        },
        40s);
  }

  // The output's loudness over whole loops of the programme (every case
  // hears the same content) once the level match has settled: the median of
  // `pieces` loops, or with ONDARA_ROOM_LEVEL_SECONDS one piece of that many
  // seconds' worth of loops.
  double output_loudness(const Programme& p) {
    EXPECT_TRUE(level_match_settled()) << p.label;
    size_t pieces = p.pieces;
    size_t piece = frames_of(p);
    if (measure_seconds > 0.0) {
      piece *= static_cast<size_t>(std::ceil(measure_seconds * kRate / static_cast<double>(piece)));
      pieces = 1;
    }
    RecordOptions options;
    options.frames = piece * pieces;
    options.threshold = 1e-4f;
    options.deadline = std::chrono::milliseconds(static_cast<long>(2000.0 * options.frames / kRate) + 5000);
    auto recorded = record_source(*server, "speakers.monitor", options);
    EXPECT_TRUE(recorded.ok()) << recorded.error_text();
    if (!recorded.ok()) return -999.0;
    // The median piece: on a loaded machine capture may drop a stretch of
    // the programme to catch up, which changes what a piece of speech holds.
    std::vector<double> levels;
    for (size_t at = 0; at + 2 * piece <= recorded->size(); at += 2 * piece) {
      const std::vector<float> one(recorded->begin() + at, recorded->begin() + at + 2 * piece);
      levels.push_back(loudness_of_what_played(one, piece));
    }
    std::sort(levels.begin(), levels.end());
    const size_t mid = levels.size() / 2;
    return levels.size() % 2 ? levels[mid] : (levels[mid - 1] + levels[mid]) / 2.0;
  }
};

TEST_F(RoomLevelOnTheOutput, EveryRoomAndArrangementPlaysAtBypassLoudness) {
  auto rooms = load_interface_rooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error_text();
  auto spoken = speech(server->dir, 2.0);
  ASSERT_TRUE(spoken.ok()) << spoken.error_text();
  // sox's pink noise is the same on both channels; so is this.
  std::vector<Programme> programmes{{"pink", loop_of(pink_noise(48000, kRate, -27.0), 1.0), 2},
                                    {"speech", std::move(*spoken), 5}};
  const bool every_signal = std::getenv("ONDARA_ROOM_LEVEL_EVERY_SIGNAL") != nullptr;

  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  // The interface's start-up turns the spatial stage on.
  ASSERT_TRUE(call("set_upmix_mode", R"({"mode":"natural"})").ok());

  std::printf("[measurement] output loudness against bypass (LUFS, dB)\n");
  for (const Programme& p : programmes) {
    PlayOptions slack;
    slack.latency_msec = 200;  // no gaps of a loaded machine in what is measured
    auto player = play_into_sink(*server, "speakers", p.loop, slack);
    ASSERT_TRUE(player.ok()) << player.error_text();
    ASSERT_TRUE(eventually([&] { return lines_containing("capture started pid " + std::to_string((*player)->pid)) == 1; }))
        << describe();

    ASSERT_TRUE(call("set_bypass", R"({"bypassed":true})").ok());
    const double bypass = output_loudness(p);
    ASSERT_GT(bypass, -40.0) << p.label;
    std::printf("[measurement] %-6s bypass %.2f LUFS\n", p.label, bypass);
    ASSERT_TRUE(call("set_bypass", R"({"bypassed":false})").ok());

    for (const Mode& mode : kModes) {
      const bool speech_case = p.label == std::string("speech");
      if (!every_signal && speech_case && mode.arrangement != kModes[0].arrangement) continue;
      ASSERT_TRUE(empty_the_mixer().ok());
      if (mode.arrangement) {
        const auto calls = rooms->arrangements.find(mode.arrangement);
        ASSERT_NE(calls, rooms->arrangements.end()) << mode.arrangement;
        auto placed = replay_calls(calls->second, [&](auto& n, auto& a) { return call(n, a); });
        ASSERT_TRUE(placed.ok()) << placed.error_text();
      }
      for (const InterfaceRoom& room : rooms->rooms) {
        // Speech in the driest built-in room and the most reverberant one.
        if (!every_signal && speech_case && room.id != "recording-studio" && room.id != "concert-hall")
          continue;
        const std::shared_ptr<RoomLink> link = room_link();
        const size_t responses = link->posted();
        auto applied = replay_calls(room.calls, [&](auto& n, auto& a) { return call(n, a); });
        ASSERT_TRUE(applied.ok()) << room.name << ": " << applied.error_text();
        // The room's reverb is traced before the settling starts.
        ASSERT_TRUE(link->wait_posted(responses + 1, 30s)) << room.name;
        const double level = output_loudness(p);
        std::printf("[measurement] %-6s %-8s %-17s %+6.2f\n", p.label, mode.label, room.name.c_str(),
                    level - bypass);
        EXPECT_NEAR(level - bypass, 0.0, 1.5) << p.label << ", " << mode.label << ", " << room.name;
      }
    }
  }
  stop_driverless_capture(*audio);
}

}  // namespace ondara::test::room_level
