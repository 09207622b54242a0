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
#include "support/pulse_server.h"
#include "undo/undo_journal.h"
#include "util/paths.h"

namespace ondara::test {
namespace {

using namespace std::chrono_literals;

std::vector<float> tone(float hz, float amplitude, size_t frames = 48000) {
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const float v = amplitude * std::sin(2.0f * static_cast<float>(M_PI) * hz * i / 48000.0f);
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

// Waits (polling, bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds within = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

size_t lines_containing(const std::string& text) {
  size_t n = 0;
  for (const auto& line : driverless_log_lines()) n += line.find(text) != std::string::npos;
  return n;
}

struct DriverlessPulse : PulseServerTest {
  std::shared_ptr<const platform::CaptureLayer> capture;
  std::shared_ptr<AudioEngine> audio;
  std::optional<std::string> saved_state_home;

  void SetUp() override {
    PulseServerTest::SetUp();
    if (const char* home = std::getenv("XDG_STATE_HOME")) saved_state_home = home;
    ::setenv("XDG_STATE_HOME", (server->dir + "/state").c_str(), 1);
    ASSERT_TRUE(load_null_sink(*server, "speakers", "Speakers").ok());
    ASSERT_TRUE(load_null_sink(*server, "headset", "Headset").ok());
    ASSERT_TRUE(set_default_sink(*server, "speakers").ok());
    platform::PulseLayerOptions options;
    options.server = server->address();
    capture = std::make_shared<const platform::CaptureLayer>(
        platform::make_pulse_capture_layer(options));
    auto created = AudioEngine::create(layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    audio = *created;
    audio->capture_layer = capture;
    audio->undo_journal = std::make_shared<UndoJournal>(app_state_dir().value(), GuardianLink{});
  }

  void TearDown() override {
    audio.reset();
    if (saved_state_home) {
      ::setenv("XDG_STATE_HOME", saved_state_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    PulseServerTest::TearDown();
  }

  // The players' streams (the engine's own output stream left out).
  std::vector<platform::PlayingStream> playing() {
    std::vector<platform::PlayingStream> apps;
    const auto all = capture->list_playing().value();
    for (auto& s : all) {
      if (s.pid != capture->own_pid) apps.push_back(s);
    }
    return apps;
  }

  std::string describe() {
    std::string t;
    const auto all = capture->list_playing().value();
    for (auto& s : all) {
      t += std::to_string(s.pid.value_or(0)) + "/" + s.binary + "@" + s.sink + (s.corked ? "(corked) " : " ");
    }
    return t + "own " + std::to_string(capture->own_pid);
  }

  bool all_on(const std::string& prefix, size_t count) {
    auto streams = playing();
    size_t on = 0;
    for (const auto& s : streams) on += s.sink.starts_with(prefix);
    return on == count && streams.size() == count;
  }

  bool private_sinks_left() {
    const auto sinks = capture->list_sinks().value();
    for (const auto& sink : sinks) {
      if (is_private_sink(sink.name)) return true;
    }
    return false;
  }
};

TEST_F(DriverlessPulse, CapturesTwoAppsAndHandsThemBack) {
  EXPECT_TRUE(probe_process_loopback(*capture));
  auto a = play_into_sink(*server, "speakers", tone(440.0f, 0.2f));
  auto b = play_into_sink(*server, "speakers", tone(1000.0f, 0.2f));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 2; })) << describe();

  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] { return lines_containing("capture started pid ") == 2; }));
  for (pid_t pid : {(*a)->pid, (*b)->pid}) {
    EXPECT_EQ(lines_containing("capture started pid " + std::to_string(pid)), 1u);
  }
  EXPECT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 2); })) << describe();
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":true,"feedback":false,"sources":2})");
  // The journal names both moves while they last.
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  auto journal = read_journal(*file);
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->streams.size(), 2u);
  EXPECT_EQ(journal->streams[0].original_sink, "speakers");
  EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The processed copy reaches the output.
  RecordOptions rec;
  rec.frames = 4800;
  EXPECT_TRUE(record_source(*server, "speakers.monitor", rec).ok());

  stop_driverless_capture(*audio);
  EXPECT_EQ(lines_containing("stop: restored 2 app volume(s)"), 1u);
  EXPECT_TRUE(all_on("speakers", 2));
  EXPECT_FALSE(private_sinks_left());
  EXPECT_FALSE(std::filesystem::exists(*file));
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":false,"feedback":false,"sources":0})");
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
                         {{stream.index, *stream.pid, "pacat", "headset", 1.0f}}};
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  std::ofstream(*file) << journal_text(journal);
  ASSERT_TRUE(capture->move_stream(stream.index, sink).ok());
  ASSERT_TRUE(set_default_sink(*server, "speakers").ok());

  EXPECT_EQ(restore_app_volumes(*capture, *file), 1u);
  EXPECT_TRUE(all_on("headset", 1));
  EXPECT_FALSE(private_sinks_left());
  EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST_F(DriverlessPulse, AnAppWhoseStreamEndedWhileCapturedNextPlaysWhereItPlayedBefore) {
  ASSERT_TRUE(load_module(*server, "module-stream-restore", "").ok());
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
                                        {{stream.index, *stream.pid, "pacat", "headset", 1.0f}}});
  ASSERT_TRUE(capture->move_stream(stream.index, sink).ok());  // the server remembers it
  a->reset();  // the stream ends while captured
  ASSERT_TRUE(eventually([&] { return playing().empty(); }));

  EXPECT_EQ(restore_app_volumes(*capture, *file), 0u);
  EXPECT_FALSE(private_sinks_left());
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

TEST_F(DriverlessPulse, AnAppOnTheMicrophoneIsCapturedAsOnACall) {
  ASSERT_TRUE(load_module(*server, "module-null-source", "source_name=mic").ok());
  // "caller": a copy of pacat that records the microphone, then plays.
  const std::string caller = server->dir + "/caller";
  std::filesystem::copy_file("/usr/bin/pacat", caller);
  const auto env = environment_without({});
  auto recorder = spawn_process({caller, "--record", "-d", "mic", "--raw"}, env, -1, null_fd());
  ASSERT_TRUE(recorder.ok());
  const int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  auto player = spawn_process({caller, "--playback", "-d", "speakers", "--raw",
                               "--format=float32le", "--channels=2", "--rate=48000"},
                              env, zeros, null_fd());
  ::close(zeros);
  ASSERT_TRUE(player.ok());
  ASSERT_TRUE(eventually([&] {
    scan_microphone_users_once(*capture);
    return microphone_app_names() == std::vector<std::string>{"caller"} && playing().size() == 1;
  }));

  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  EXPECT_TRUE(eventually([&] {
    return lines_containing("capture started pid " + std::to_string(*player) + " (on a call)") == 1;
  }));
  apply_call_mode(*audio->engine, true, false, true, 20.0f);
  const std::string status = call_status_json(*audio->engine);
  EXPECT_NE(status.find(R"("enabled":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("micApps":["caller"])"), std::string::npos) << status;
  // Its audio flows to the call rings, which stay as long as the programme.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(audio->engine->mutex);
    return audio->engine->state.call_live_at.has_value();
  }));
  apply_call_mode(*audio->engine, false, false, true, 20.0f);
  {
    std::lock_guard lock(audio->engine->mutex);
    EXPECT_TRUE(ring_empty(audio->engine->state.call_l));
  }
  stop_driverless_capture(*audio);
  end_process(*player, 1000ms);
  end_process(*recorder, 1000ms);
  clear_on_call_pids();
  publish_microphone_users({});
}

#ifdef ONDARA_CONSOLE_PROGRAM
TEST_F(DriverlessPulse, GuardianHandsBackWhenTheProgramIsKilled) {
  auto a = play_into_sink(*server, "speakers", tone(440.0f, 0.2f));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 1; }));
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const pid_t console = ::fork();
  if (console == 0) {
    ::dup2(in[0], 0);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl(ONDARA_CONSOLE_PROGRAM, ONDARA_CONSOLE_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  const std::string line = "{\"cmd\":\"start_driverless\"}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // Counted among the playing apps is the console's own output stream.
  auto on_private = [&] {
    const auto all = capture->list_playing().value();
    return std::any_of(all.begin(), all.end(), [&](const platform::PlayingStream& s) {
      return s.pid == static_cast<uint32_t>((*a)->pid) && is_private_sink(s.sink);
    });
  };
  ASSERT_TRUE(eventually(on_private, 10000ms));
  auto file = journal_path();
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(std::filesystem::exists(*file));

  ::kill(console, SIGKILL);
  ::waitpid(console, nullptr, 0);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return !private_sinks_left() && !on_private(); }, 5000ms));
  std::printf("[measurement] guardian hand-back %lld ms after SIGKILL\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - killed)
                                         .count()));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(*file); }));
  EXPECT_TRUE(all_on("speakers", 1));
  ::close(in[1]);
}
#endif

}  // namespace
}  // namespace ondara::test
