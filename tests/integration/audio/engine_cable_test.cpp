// The cable case for real, against a private PulseAudio server: a tone played
// into the virtual cable "Ondara Audio" is captured from its capture side,
// passed through the engine with everything off and recorded from the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/stream_callbacks.h"
#include "audio/test_signals/tone_operations.h"
#include "commands/app_handle.h"
#include "desktop/processing_toggle.h"
#include "platform/audio/pulse_device_layer.h"
#include "support/driverless_fixture.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/stall_probe.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.1;  // −20 dBFS

struct CableCase : test::PulseServerTest {
  test::VirtualCable cable;
  test::NullSink speakers;
  std::shared_ptr<AudioEngine> engine;

  void SetUp() override {
    test::PulseServerTest::SetUp();
    auto loaded_cable = test::load_virtual_cable(*server);
    ASSERT_TRUE(loaded_cable.ok()) << loaded_cable.error_text();
    cable = *loaded_cable;
    auto loaded_sink = test::load_null_sink(*server, "speakers", "Speakers");
    ASSERT_TRUE(loaded_sink.ok()) << loaded_sink.error_text();
    speakers = *loaded_sink;
    ASSERT_TRUE(test::set_default_sink(*server, speakers.name).ok());

    auto created = AudioEngine::create(layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    const auto started = engine->start_passthrough();
    ASSERT_TRUE(started.ok()) << started.error_text();
  }

  void TearDown() override {
    engine.reset();
    test::PulseServerTest::TearDown();
  }

  uint64_t dry_spells() {
    std::lock_guard lock(engine->engine->mutex);
    return engine->engine->state.dry_spells;
  }

  void restart_clocks() {
    ASSERT_TRUE(test::restart_sink_clock(*server, cable.sink.name).ok());
    ASSERT_TRUE(test::restart_sink_clock(*server, speakers.name).ok());
  }
};

// The 10 ms slices (480 frames at 48 kHz) of one channel whose level is more
// than 0.1 dB off the tone's, and the worst of them.
struct SliceCheck {
  size_t off = 0;
  size_t slices = 0;
  double worst_db = 0.0;
};

SliceCheck check_slices(const std::vector<float>& interleaved, size_t channel) {
  const auto side = test::deinterleave(interleaved, 2, channel);
  const size_t slice = static_cast<size_t>(kRate / 100);  // 10 periods
  SliceCheck check;
  for (size_t at = 0; at + slice <= side.size(); at += slice, ++check.slices) {
    const auto part = std::span<const float>(side).subspan(at, slice);
    const double db = test::to_db(test::rms(part) * std::sqrt(2.0) / kToneAmplitude);
    if (std::fabs(db) > 0.1) ++check.off;
    if (std::fabs(db) > std::fabs(check.worst_db)) check.worst_db = db;
  }
  return check;
}

// The silences in one channel longer than half a millisecond, as "N frames at
// T s": a sound server that drops a period leaves exactly one period of
// silence; the engine running dry leaves its lead's length.
std::string silences_of(const std::vector<float>& interleaved) {
  std::string text;
  const auto side = test::deinterleave(interleaved, 2, 0);
  for (const auto& run : test::silent_runs(side, static_cast<size_t>(kRate / 2000))) {
    char item[64];
    std::snprintf(item, sizeof item, "%s%zu frames at %.3f s", text.empty() ? "" : ", ",
                  run.length, static_cast<double>(run.start) / kRate);
    text += item;
  }
  return text.empty() ? "none" : text;
}

// One ten-second window of the passthrough, recorded at the output and, for
// comparison, at the cable.
struct Window {
  SliceCheck channel[2];
  double tone_db[2] = {0.0, 0.0};
  uint64_t lost_playback = 0;
  uint64_t lost_capture = 0;
  double stall_ms = 0.0;  // the machine's worst hold on a real-time thread

  bool clean() const {
    for (size_t c : {0u, 1u}) {
      if (channel[c].off != 0 || std::fabs(tone_db[c]) >= 0.1) return false;
    }
    return lost_playback == 0 && lost_capture == 0;
  }
};

// A machine that holds a real-time thread back this long has stopped every
// audio thread on that processor too: a sound server then drops a period.
constexpr double kMachineStallMs = 10.0;

// Ten seconds of the tone leave the engine without a single gap: every 10 ms
// of the recording holds the tone's level (a gap of a quarter millisecond
// costs a 10 ms slice 0.1 dB), the whole recording holds it at exactly 1 kHz
// (a wrong speed or a lost stretch would move or smear it off the bin), and
// neither the engine's playback nor its capture stream lost anything.
// A window with gaps during which the machine itself stalled real-time
// threads (a virtual machine whose processors its host pauses) is measured
// again: those gaps say nothing of the engine.
TEST_F(CableCase, ToneComesOutWithoutAGapAtTheSameFrequencyAndLevel) {
  const uint64_t underflows_at_start = platform::pulse_playback_underflows.load();
  test::PlayOptions play;
  play.latency_msec = 250;  // the player's own scheduling is not under test
  // One second of a whole number of periods, repeated seamlessly.
  auto player =
      test::play_into_sink(*server, cable.sink.name,
                           test::interleave_stereo(test::sine(
                               kToneHz, kRate, static_cast<size_t>(kRate), kToneAmplitude)),
                           play);
  ASSERT_TRUE(player.ok()) << player.error_text();

  test::RecordOptions cable_options;
  cable_options.frames = static_cast<size_t>(10 * kRate);
  cable_options.threshold = 0.05f;
  cable_options.settle = static_cast<size_t>(0.3 * kRate);  // past the tone's onset
  cable_options.deadline = 20s;
  // The window's counts begin with its first recorded frame: streams that
  // join the server (the recorders themselves) may make it rearrange.
  std::atomic<uint64_t> underflows{0}, overflows{0}, dry_before{0};
  test::RecordOptions options = cable_options;
  options.on_first_kept = [&] {
    underflows = platform::pulse_playback_underflows.load();
    overflows = platform::pulse_capture_overflows.load();
    dry_before = dry_spells();
  };
  Window window;
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::optional<test::StallProbe> probe;
    probe.emplace();
    // What reaches the cable is recorded alongside: a failure then says
    // whether the gaps were already in the engine's input (the test's player
    // or the server missed a period) or came from the engine.
    Result<std::vector<float>> at_cable = Error{"not recorded"};
    std::thread cable_recorder(
        [&] { at_cable = test::record_source(*server, cable.sink.monitor(), cable_options); });
    auto recorded = test::record_source(*server, speakers.monitor(), options);
    cable_recorder.join();
    window = Window{};
    window.stall_ms = probe->worst_ms();
    std::printf("[measurement] real-time threads held back up to %.1f ms (%zu times over 20 ms)%s\n",
                window.stall_ms, probe->later_than(20.0),
                probe->real_time() ? "" : " (without real-time priority)");
    probe.reset();
    ASSERT_TRUE(recorded.ok()) << recorded.error_text();
    ASSERT_EQ(recorded->size(), 2 * options.frames);
    if (attempt == 1) {
      std::printf("[measurement] playback underflows before the window: %llu\n",
                  static_cast<unsigned long long>(underflows.load() - underflows_at_start));
    }
    if (at_cable.ok()) {
      const SliceCheck input = check_slices(*at_cable, 0);
      std::printf(
          "[measurement] input: %zu of %zu 10 ms slices off the tone's level; processing ran "
          "dry %llu times in the window\n",
          input.off, input.slices, static_cast<unsigned long long>(dry_spells() - dry_before));
      std::printf("[measurement] input silences: %s\n", silences_of(*at_cable).c_str());
    }
    std::printf("[measurement] output silences: %s\n", silences_of(*recorded).c_str());
    for (size_t channel : {0u, 1u}) {
      window.channel[channel] = check_slices(*recorded, channel);
      const auto side = test::deinterleave(*recorded, 2, channel);
      window.tone_db[channel] =
          test::to_db(test::amplitude_at(side, kToneHz, kRate) / kToneAmplitude);
      std::printf(
          "[measurement] channel %zu: %zu of %zu 10 ms slices off the tone's level (worst %.3f "
          "dB); 1 kHz over 10 s at %.3f dB\n",
          channel, window.channel[channel].off, window.channel[channel].slices,
          window.channel[channel].worst_db, window.tone_db[channel]);
    }
    window.lost_playback = platform::pulse_playback_underflows.load() - underflows;
    window.lost_capture = platform::pulse_capture_overflows.load() - overflows;
    std::printf("[measurement] playback underflows %llu, capture overflows %llu\n",
                static_cast<unsigned long long>(window.lost_playback),
                static_cast<unsigned long long>(window.lost_capture));
    if (window.clean() || window.stall_ms <= kMachineStallMs) break;
    if (attempt == kAttempts) {
      GTEST_SKIP() << "the machine held real-time threads back longer than " << kMachineStallMs
                   << " ms in each of " << kAttempts
                   << " windows with gaps (last: " << window.stall_ms
                   << " ms): nothing to say about the engine";
    }
    std::printf("[measurement] gaps while the machine stalled: measuring again\n");
  }
  for (size_t channel : {0u, 1u}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(window.channel[channel].off, 0u);
    EXPECT_LT(std::fabs(window.tone_db[channel]), 0.1);
  }
  EXPECT_EQ(window.lost_playback, 0u);
  EXPECT_EQ(window.lost_capture, 0u);
}

// Records a source with the time each buffer arrived.
struct TimedRecording {
  std::mutex mutex;
  std::vector<float> left;
  std::vector<std::pair<size_t, Clock::time_point>> buffer_ends;  // sample count, arrival
};

platform::InputCallback timed_recorder(TimedRecording& rec) {
  return std::function<void(const float*, size_t)>([&rec](const float* samples, size_t n) {
    const auto now = Clock::now();
    std::lock_guard lock(rec.mutex);
    for (size_t i = 0; i + 1 < n; i += 2) rec.left.push_back(samples[i]);
    rec.buffer_ends.emplace_back(rec.left.size(), now);
  });
}

// When the first sample above `threshold` arrived, or none.
std::optional<Clock::time_point> onset(TimedRecording& rec, float threshold) {
  std::lock_guard lock(rec.mutex);
  for (size_t i = 0; i < rec.left.size(); ++i) {
    if (std::fabs(rec.left[i]) <= threshold) continue;
    for (const auto& [end, arrived] : rec.buffer_ends) {
      if (end > i) {
        return arrived - std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>((end - i) / kRate));
      }
    }
  }
  return std::nullopt;
}

platform::AudioDevice source_named(const platform::AudioDeviceLayer& layer, const std::string& id) {
  auto listed = layer.list_devices();
  for (const auto& d : *listed) {
    if (d.id == id && d.direction == platform::DeviceDirection::Input) return d;
  }
  ADD_FAILURE() << "no source " << id;
  return {};
}

// The latency the engine adds: from the tone reaching the cable to the tone
// reaching the output, each seen through its sink's monitor.
TEST_F(CableCase, AddedLatencyIsMeasured) {
  TimedRecording at_cable, at_output;
  const platform::StreamConfig config{48000, 2, platform::SampleFormat::F32};
  auto cable_rec = layer.build_input_stream(source_named(layer, cable.sink.monitor()), config,
                                            timed_recorder(at_cable), [](const std::string&) {});
  auto output_rec = layer.build_input_stream(source_named(layer, speakers.monitor()), config,
                                             timed_recorder(at_output), [](const std::string&) {});
  ASSERT_TRUE(cable_rec.ok() && output_rec.ok());
  ASSERT_TRUE((*cable_rec)->start().ok());
  ASSERT_TRUE((*output_rec)->start().ok());

  std::vector<float> burst(static_cast<size_t>(kRate / 2), 0.0f);  // 0.5 s silence
  const auto tone = test::sine(kToneHz, kRate, static_cast<size_t>(kRate), kToneAmplitude);
  burst.insert(burst.end(), tone.begin(), tone.end());
  test::PlayOptions once;
  once.repeat = false;
  restart_clocks();
  auto player =
      test::play_into_sink(*server, cable.sink.name, test::interleave_stereo(burst), once);
  ASSERT_TRUE(player.ok()) << player.error_text();

  std::optional<Clock::time_point> in, out;
  for (auto waited = 0ms; waited < 5000ms && !(in && out); waited += 50ms) {
    std::this_thread::sleep_for(50ms);
    in = onset(at_cable, 0.05f);
    out = onset(at_output, 0.05f);
  }
  ASSERT_TRUE(in && out) << "the burst did not arrive";
  const double latency_ms = std::chrono::duration<double, std::milli>(*out - *in).count();
  std::printf("[measurement] engine passthrough added latency: %.1f ms\n", latency_ms);
  RecordProperty("added_latency_ms", std::to_string(latency_ms));
  EXPECT_GT(latency_ms, 0.0);
  EXPECT_LT(latency_ms, 200.0);
}

// The output device vanishes mid-stream: the watchdog flag goes up, nothing
// hangs, and a restart opens the new default output.
TEST_F(CableCase, VanishingOutputIsReportedAndARestartRecovers) {
  output_stream_failed.store(false);
  auto spare = test::load_null_sink(*server, "spare", "Spare");
  ASSERT_TRUE(spare.ok());
  ASSERT_TRUE(test::unload_module(*server, speakers.module).ok());
  for (auto waited = 0ms; waited < 3000ms && !output_stream_failed.load(); waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(output_stream_failed.exchange(false));
  ASSERT_TRUE(test::set_default_sink(*server, spare->name).ok());
  const auto restarted = engine->start_passthrough();
  EXPECT_TRUE(restarted.ok()) << restarted.error_text();
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
}

// Starts, stops and resumes from several threads while audio flows: the
// lifecycle lock keeps them in order and none of them deadlocks with the
// device threads.
TEST_F(CableCase, ConcurrentLifecycleCallsNeitherHangNorCorrupt) {
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([this, t] {
      for (int i = 0; i < 8; ++i) {
        if ((i + t) % 3 == 0) (void)engine->start_passthrough();
        if ((i + t) % 3 == 1) engine->stop_passthrough();
        if ((i + t) % 3 == 2) engine->resume_after_test();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(engine->start_passthrough().ok());
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
  restart_clocks();
  const uint64_t calls = output_callback_count.load();
  for (auto waited = 0ms; waited < 3000ms && output_callback_count.load() <= calls;
       waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(output_callback_count.load(), calls);  // the output still runs
}

// A sample sound of the hearing test, then Leave: the programme playing into
// the cable is heard again at its level within a second; the same after the
// tray's pause and resume.
TEST_F(CableCase, AfterASampleSoundTheProgrammeIsBackWithinASecond) {
  test::PlayOptions play;
  play.latency_msec = 100;
  auto player = test::play_into_sink(
      *server, cable.sink.name,
      test::interleave_stereo(test::sine(kToneHz, kRate, static_cast<size_t>(kRate), kToneAmplitude)),
      play);
  ASSERT_TRUE(player.ok()) << player.error_text();
  // Heard at its level throughout a recording, once the path has settled.
  std::optional<double> at_level;
  for (int i = 0; i < 5 && at_level != 0.0; ++i) {
    at_level = test::recovery_ms(*server, speakers.monitor(), kToneHz, kToneAmplitude, [] {});
  }
  ASSERT_EQ(at_level, 0.0) << "the programme is not heard at its level to begin with";

  play_band_complex(*engine->engine, 1000.0f, 6.0f, -8.0f, 2000);
  ASSERT_EQ(engine->mode(), EngineMode::Tone);
  stop_tone(*engine->engine);
  auto ms = test::recovery_ms(*server, speakers.monitor(), kToneHz, kToneAmplitude,
                              [&] { engine->resume_after_test(); });
  ASSERT_TRUE(ms.has_value()) << "still silent 1.5 s after leaving";
  std::printf("[measurement] cable: back at its level %.0f ms after resume_after_test\n", *ms);
  EXPECT_LE(*ms, 1000.0);

  AppHandle app;
  toggle_processing(app, *engine);
  ASSERT_EQ(engine->mode(), EngineMode::Idle);
  ms = test::recovery_ms(*server, speakers.monitor(), kToneHz, kToneAmplitude,
                         [&] { toggle_processing(app, *engine); });
  ASSERT_TRUE(ms.has_value()) << "still silent 1.5 s after the tray's resume";
  std::printf("[measurement] cable: back at its level %.0f ms after the tray's resume\n", *ms);
  EXPECT_LE(*ms, 1000.0);
}

}  // namespace
}  // namespace ondara
