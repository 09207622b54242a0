// Per-application capture against a private PulseAudio server: applications
// played by pacat are moved onto private sinks, mixed into the engine's
// capture rings and handed back to their own output at the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "capture/call_detection.h"
#include "capture/capture_journal.h"
#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "capture/hand_back.h"
#include "platform/capture/pulse_capture_layer.h"
#include "support/child_process.h"
#include "support/driverless_fixture.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "undo/undo_journal.h"
#include "util/paths.h"

namespace ondara::test {
namespace {

std::vector<float> tone(float hz, float amplitude) { return stereo_sine(hz, amplitude, amplitude); }

// Whether every stretch of `got` between exact-zero frames (holes the
// record stream fills with zeros) is a run of `played` (looping), sample for
// sample. Counts the frames matched into `matched`.
bool runs_of(const std::vector<float>& played, const std::vector<float>& got, size_t& matched) {
  const size_t period = played.size() / 2;
  size_t i = 0;
  const size_t frames = got.size() / 2;
  while (i < frames) {
    if (got[2 * i] == 0.0f && got[2 * i + 1] == 0.0f) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < frames && !(got[2 * end] == 0.0f && got[2 * end + 1] == 0.0f)) ++end;
    bool found = false;
    for (size_t at = 0; at < period && !found; ++at) {
      found = true;
      for (size_t k = i; k < end && found; ++k) {
        const size_t p = (at + k - i) % period;
        found = played[2 * p] == got[2 * k] && played[2 * p + 1] == got[2 * k + 1];
      }
    }
    if (!found) return false;
    matched += end - i;
    i = end;
  }
  return true;
}

std::vector<float> source_copy(AudioEngine& audio, uint32_t pid) {
  std::vector<float> out;
  std::lock_guard lock(audio.driverless_mutex);
  if (!audio.driverless) return out;
  auto& shared = *audio.driverless->shared;
  std::lock_guard sources(shared.sources_mutex);
  for (const auto& s : shared.sources) {
    if (s.pid != pid) continue;
    for (size_t i = 0; i < s.left.size() && i < s.right.size(); ++i) {
      out.push_back(s.left[i]);
      out.push_back(s.right[i]);
    }
  }
  return out;
}

std::pair<std::vector<float>, std::vector<float>> rings_copy(AudioEngine& audio) {
  std::lock_guard lock(audio.engine->mutex);
  const EngineState& s = audio.engine->state;
  std::vector<float> l, r;
  for (size_t i = 0; i < ring_size(s.capture_l) && i < ring_size(s.capture_r); ++i) {
    l.push_back(ring_at(s.capture_l, i));
    r.push_back(ring_at(s.capture_r, i));
  }
  return {l, r};
}

// A tree (a parent playing 440 Hz whose child, started once the parent is
// captured, plays 660 Hz) and pacat playing 1 kHz from a float32 file are
// heard only through the engine, and handed back at the stop.
TEST_F(DriverlessPulse, CapturesTwoAppsAndHandsThemBack) {
  EXPECT_TRUE(probe_process_loopback(*capture));
  EXPECT_EQ(lines_containing("capability probe: driverless supported"), 1u);
  auto tree = start_test_app({ONDARA_CAPTURE_TEST_APP, "tree", "440", "0.25", "660"});
  ASSERT_TRUE(tree.ok()) << tree.error_text();
  const std::vector<float> music = stereo_sine(1000.0, 0.25, 0.2);
  PlayOptions slack;
  slack.latency_msec = 100;
  auto pacat = play_into_sink(*server, "speakers", music, slack);
  ASSERT_TRUE(pacat.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 2; })) << describe();

  auto started = start_driverless_capture(*audio, capture);
  ASSERT_TRUE(started.ok()) << started.error_text();
  // The null sink "speakers" reports no form factor; engine and sink both run
  // at 48 kHz, so no NOTE line follows.
  EXPECT_EQ(lines_saying("output form factor unknown (open output); calls off"), 1u);
  EXPECT_EQ(lines_saying("start: capture 48000 Hz (engine output), endpoint reports 48000 Hz, "
                         "our pid " + std::to_string(::getpid()) + ", attenuation -80 dB"),
            1u)
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_EQ(lines_containing("NOTE: "), 0u);
  ASSERT_TRUE(eventually([&] { return lines_containing("capture started pid ") == 2; }));
  for (pid_t pid : {(*tree)->pid, (*pacat)->pid}) {
    EXPECT_EQ(lines_containing("capture started pid " + std::to_string(pid)), 1u);
  }
  EXPECT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 2); })) << describe();
  EXPECT_TRUE(eventually([&] {
    return capture_status_json(driverless_status(*audio)) ==
           R"({"active":true,"feedback":false,"sources":2})";
  }));
  // The journal names both moves while they last.
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  auto journal = read_journal(*file);
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->streams.size(), 2u);
  EXPECT_EQ(journal->streams[0].original_sink, "speakers");
  EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // pacat's samples reach its source as they were played.
  size_t matched = 0;
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(runs_of(music, source_copy(*audio, static_cast<uint32_t>((*pacat)->pid)), matched));
    return matched >= 4800 || ::testing::Test::HasFailure();
  })) << matched << " frames matched";

  // Muted, "speakers" carries only what escapes capture: the child's start.
  {
    std::lock_guard lock(audio->engine->mutex);
    audio->engine->state.volume = 0.0f;
  }
  auto recording = start_recording(*server, "speakers.monitor", server->dir + "/speakers.raw");
  ASSERT_TRUE(recording.ok());
  ASSERT_TRUE(eventually([&] { return (*recording)->frames() >= 9600; }));
  (*tree)->say("child");
  EXPECT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 3); })) << describe();
  const size_t child_moved_by = (*recording)->frames() + 4800;
  ASSERT_TRUE(eventually([&] { return (*recording)->frames() >= child_moved_by; }));
  const std::vector<float> heard = (*recording)->stop();
  std::optional<size_t> first, last;
  size_t nonzero = 0;
  for (size_t i = 4800; i < heard.size() / 2; ++i) {  // after the mute's ramp
    if (std::fabs(heard[2 * i]) > 1e-4f || std::fabs(heard[2 * i + 1]) > 1e-4f) {
      if (!first) first = i;
      last = i;
      ++nonzero;
    }
  }
  const double leaked_ms = first ? static_cast<double>(*last - *first + 1) / 48.0 : 0.0;
  std::printf("[measurement] the child's new stream heard directly for %.1f ms (%zu frames)\n",
              leaked_ms, nonzero);
  // Placed by the new-stream watch within a few milliseconds (measured by
  // the capture benchmark), not by a capture thread's check a tenth of a
  // second later; the bound leaves room for a loaded machine.
  EXPECT_LE(leaked_ms, 60.0);
  EXPECT_EQ(lines_containing("capture started pid "), 2u);
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":true,"feedback":false,"sources":2})");

  // The capture rings hold the float sum of both sources.
  size_t sums = 0, looks = 0;
  const std::vector<double> freqs{440.0, 660.0, 1000.0};
  EXPECT_TRUE(eventually([&] {
    auto [l, r] = rings_copy(*audio);
    if (l.size() < 960) return false;
    ++looks;
    const SineFit left = fit_sines(l, freqs, 48000.0), right = fit_sines(r, freqs, 48000.0);
    const bool sum = left.residual < 1e-6 && right.residual < 1e-6 &&
                     std::fabs(left.amplitudes[0] - 0.25) < 1e-5 &&
                     std::fabs(left.amplitudes[1] - 0.25) < 1e-5 &&
                     std::fabs(left.amplitudes[2] - 0.25) < 1e-5 &&
                     std::fabs(right.amplitudes[2] - 0.2) < 1e-5;
    sums += sum;
    return sums >= 3;
  })) << sums << " of " << looks << " looks at the rings held the sum";

  // In bypass the processed copy carries each tone at its level.
  {
    std::lock_guard lock(audio->engine->mutex);
    audio->engine->state.volume = 1.0f;
    audio->engine->state.bypass = true;
  }
  RecordOptions rec;
  rec.frames = 24000;
  rec.settle = 4800;
  auto out = record_source(*server, "speakers.monitor", rec);
  ASSERT_TRUE(out.ok()) << out.error_text();
  // Median over 20 ms slices: a gap of a loaded machine spoils a slice, not
  // the measure.
  const auto left = deinterleave(*out, 2, 0);
  std::vector<std::vector<double>> levels(freqs.size());
  for (size_t at = 0; at + 960 <= left.size(); at += 960) {
    const SineFit fit =
        fit_sines(std::vector<float>(left.begin() + at, left.begin() + at + 960), freqs, 48000.0);
    for (size_t f = 0; f < freqs.size(); ++f) levels[f].push_back(fit.amplitudes[f]);
  }
  for (size_t f = 0; f < freqs.size(); ++f) {
    std::nth_element(levels[f].begin(), levels[f].begin() + levels[f].size() / 2, levels[f].end());
    EXPECT_NEAR(to_db(levels[f][levels[f].size() / 2] / 0.25), 0.0, 0.5) << freqs[f] << " Hz";
  }

  stop_driverless_capture(*audio);
  EXPECT_EQ(lines_containing("stop: restored 3 app volume(s)"), 1u);
  EXPECT_TRUE(all_on("speakers", 3)) << describe();
  EXPECT_FALSE(private_sinks_left());
  EXPECT_FALSE(std::filesystem::exists(*file));
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":false,"feedback":false,"sources":0})");
}

// Streams whose process id is not a whole number, 0, out of range or this
// program's own are never captured; a plain application beside them is.
TEST_F(DriverlessPulse, StreamsWithoutAUsableProcessIdStayOnTheOutput) {
  const std::string odd_ids[] = {"12ab", "-5", "4294967296", "", "0",
                                 std::to_string(::getpid())};
  std::vector<std::unique_ptr<Player>> odd;
  for (const auto& id : odd_ids) {
    PlayOptions options;
    options.properties = {"application.process.id=" + id};
    auto player = play_into_sink(*server, "speakers", tone(440.0f, 0.1f), options);
    ASSERT_TRUE(player.ok()) << id;
    odd.push_back(std::move(*player));
  }
  auto plain = play_into_sink(*server, "speakers", tone(1000.0f, 0.1f));
  ASSERT_TRUE(plain.ok());
  const auto plain_pid = static_cast<uint32_t>((*plain)->pid);
  // Every pacat stream (the engine's own stream left out).
  auto players = [&] {
    std::vector<platform::PlayingStream> found;
    if (auto all = capture->list_playing()) {
      std::copy_if(all->begin(), all->end(), std::back_inserter(found),
                   [](const auto& s) { return s.binary == "pacat"; });
    }
    return found;
  };
  ASSERT_TRUE(eventually([&] { return players().size() == std::size(odd_ids) + 1; }))
      << describe();

  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] {
    return lines_containing("capture started pid " + std::to_string(plain_pid)) == 1 &&
           driverless_status(*audio).sources == 1;
  }));
  for (const auto& s : players()) {
    EXPECT_EQ(s.sink.starts_with(kPrivateSinkPrefix), s.pid == plain_pid) << describe();
  }
  EXPECT_EQ(lines_containing("capture started pid "), 1u);
  stop_driverless_capture(*audio);
  const auto after = players();
  EXPECT_TRUE(std::all_of(after.begin(), after.end(),
                          [](const auto& s) { return s.sink == "speakers"; }))
      << describe();
}

TEST_F(DriverlessPulse, LeftoversOfAnEarlierRunGoBackToTheirOwnSink) {
  // What a run killed mid-capture leaves: a private sink holding a stream
  // that came from "headset", and its journal.
  auto a = play_into_sink(*server, "headset", tone(440.0f, 0.2f));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 1; }));
  const std::string sink = private_sink_name("0123456789abcdef", 77);
  auto module = capture->load_private_sink(sink, 48000);
  ASSERT_TRUE(module.ok()) << module.error_text();
  const auto stream = playing().front();
  CaptureJournal journal{"0123456789abcdef", {{sink, *module}},
                         {{stream.index, *stream.pid, "pacat", "headset", 1.0f, sink,
                           stream.identity}}};
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  std::ofstream(*file) << journal_text(journal);
  ASSERT_TRUE(move_until_playing_on(stream.index, sink)) << describe();
  ASSERT_TRUE(set_default_sink(*server, "speakers").ok());

  // The hand-back returns once the stream plays on its own sink again.
  EXPECT_EQ(restore_app_volumes(*capture, *file), 1u);
  EXPECT_TRUE(all_on("headset", 1)) << describe();
  EXPECT_FALSE(private_sinks_left());
  EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST_F(DriverlessPulse, AnAppWhoseStreamEndedWhileCapturedNextPlaysWhereItPlayedBefore) {
  // PipeWire's session manager remembers streams by itself (it cannot be
  // listed: it is told the application's output by a stream of its name);
  // pipewire-pulse has no such module.
  if (!server->pipewire) {
    ASSERT_TRUE(load_module(*server, "module-stream-restore", "").ok());
  }
  auto a = play_into_sink(*server, "headset", tone(440.0f, 0.2f));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 1; }));
  const std::string sink = private_sink_name("0123456789abcdef", static_cast<uint32_t>((*a)->pid));
  auto module = capture->load_private_sink(sink, 48000);
  ASSERT_TRUE(module.ok());
  const auto stream = playing().front();
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  std::ofstream(*file) << journal_text({"0123456789abcdef",
                                        {{sink, *module}},
                                        {{stream.index, *stream.pid, "pacat", "headset", 1.0f,
                                          sink, stream.identity}}});
  ASSERT_TRUE(capture->move_stream(stream.index, sink).ok());  // the server remembers it
  a->reset();  // the stream ends while captured
  ASSERT_TRUE(eventually([&] { return playing().empty(); }));

  EXPECT_EQ(restore_app_volumes(*capture, *file), 0u);
  EXPECT_FALSE(private_sinks_left());
  // On PipeWire no stream of ours is left behind by the hand-back either.
  EXPECT_TRUE(eventually([&] { return playing().empty(); })) << describe();
  // The same application, asking for no output, plays on "headset" again.
  const int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  auto again = spawn_process({"pacat", "--playback", "--raw", "--format=float32le", "--channels=2",
                              "--rate=48000", "--property=application.name=ondara-test-player"},
                             environment_without({}), zeros, null_fd(), null_fd());
  ::close(zeros);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(eventually([&] { return all_on("headset", 1); })) << describe();
  end_process(*again, 1000ms);
}

// The level of `hz` on the output: the median over 20 ms slices of a fit of
// the tones played, so that a gap of a loaded machine spoils a slice only.
double output_level(const PulseServer& server, double hz, const std::vector<double>& tones) {
  RecordOptions rec;
  rec.frames = 24000;
  rec.threshold = 0.0f;
  auto out = record_source(server, "speakers.monitor", rec);
  if (!out.ok()) return 0.0;
  const auto left = deinterleave(*out, 2, 0);
  const size_t which = static_cast<size_t>(std::find(tones.begin(), tones.end(), hz) - tones.begin());
  std::vector<double> levels;
  for (size_t at = 0; at + 960 <= left.size(); at += 960) {
    levels.push_back(fit_sines(std::vector<float>(left.begin() + at, left.begin() + at + 960),
                               tones, 48000.0)
                         .amplitudes[which]);
  }
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

TEST_F(DriverlessPulse, AnAppOnTheMicrophoneIsCapturedAsOnACall) {
  ASSERT_TRUE(load_null_source(*server, "mic").ok());
  // "caller": a copy of pacat that records the microphone; once it is seen
  // there, a second copy plays 440 Hz; music plays 1 kHz.
  const std::string caller = server->dir + "/caller";
  std::filesystem::copy_file("/usr/bin/pacat", caller);
  auto recorder = spawn_process({caller, "--record", "-d", "mic", "--raw"}, environment_without({}),
                                -1, null_fd());
  ASSERT_TRUE(recorder.ok());
  auto music = play_into_sink(*server, "speakers", stereo_sine(1000.0, 0.25, 0.25));
  ASSERT_TRUE(music.ok());
  ASSERT_TRUE(eventually([&] {
    scan_microphone_users_once(*capture);
    return microphone_app_names() == std::vector<std::string>{"caller"};
  }));
  PlayOptions as_caller;
  as_caller.program = caller;
  auto voice = play_into_sink(*server, "speakers", stereo_sine(440.0, 0.25, 0.25), as_caller);
  ASSERT_TRUE(voice.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 2; })) << describe();

  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  EXPECT_TRUE(eventually([&] {
    return lines_containing("capture started pid " + std::to_string((*voice)->pid) +
                            " (on a call)") == 1 &&
           lines_containing("capture started pid " + std::to_string((*music)->pid)) == 1;
  }));
  {
    std::lock_guard lock(audio->engine->mutex);
    audio->engine->state.bypass = true;
  }
  const std::vector<double> tones{440.0, 1000.0};
  const double before = output_level(*server, 1000.0, tones);
  ASSERT_GT(before, 0.2);

  apply_call_mode(*audio->engine, true, false, true, 20.0f);
  std::string status;
  EXPECT_TRUE(eventually([&] {
    status = call_status_json(*audio->engine);
    return status.find(R"("ducking":true)") != std::string::npos &&
           status.find(R"("live":true)") != std::string::npos;
  })) << status;
  EXPECT_NE(status.find(R"("enabled":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("micApps":["caller"])"), std::string::npos) << status;
  // The duck settles within a second (60 ms fall); the programme drops by
  // the 20 dB asked, give or take the measure.
  const double ducked = output_level(*server, 1000.0, tones);
  std::printf("[measurement] music ducked by %.2f dB\n", to_db(before / ducked));
  EXPECT_GE(to_db(before / ducked), 18.0);
  EXPECT_LE(to_db(before / ducked), 22.0);

  apply_call_mode(*audio->engine, false, false, true, 20.0f);
  {
    std::lock_guard lock(audio->engine->mutex);
    EXPECT_TRUE(ring_empty(audio->engine->state.call_l));
  }
  stop_driverless_capture(*audio);
  end_process(*recorder, 1000ms);
  clear_on_call_pids();
  publish_microphone_users({});
}


}  // namespace
}  // namespace ondara::test
