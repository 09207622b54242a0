// A tone at a dBFS level played through a private PulseAudio server: recorded
// from the output's monitor, it sounds at its level on the chosen ear only,
// and the engine is Idle once it has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/test_signals/tone_operations.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

struct TestTonePulse : test::PulseServerTest {
  test::NullSink speakers;
  std::shared_ptr<AudioEngine> engine;

  void SetUp() override {
    test::PulseServerTest::SetUp();
    auto sink = test::load_null_sink(*server, "speakers", "Speakers");
    ASSERT_TRUE(sink.ok()) << sink.error_text();
    speakers = *sink;
    ASSERT_TRUE(test::set_default_sink(*server, speakers.name).ok());
    auto created = AudioEngine::create(layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    ASSERT_TRUE(test::restart_sink_clock(*server, speakers.name).ok());
  }

  void TearDown() override {
    engine.reset();
    test::PulseServerTest::TearDown();
  }
};

// Stretches where the pulsed tone sounds: runs of 1 ms blocks whose peak is
// above half the tone's, each trimmed by 20 ms at both ends. Runs cut by the
// ends of the recording are left out.
std::vector<std::pair<size_t, size_t>> steady_pulses(const std::vector<float>& x, double peak) {
  std::vector<std::pair<size_t, size_t>> runs;
  constexpr size_t kBlock = 48;
  size_t run_start = 0;
  bool on = false;
  for (size_t b = 0; b * kBlock + kBlock <= x.size(); ++b) {
    const bool loud = test::peak(std::span(x).subspan(b * kBlock, kBlock)) > 0.5 * peak;
    if (loud && !on) run_start = b * kBlock;
    if (!loud && on && run_start > 0 && b * kBlock > run_start + 1920) {
      runs.emplace_back(run_start + 960, b * kBlock - 960);
    }
    on = loud;
  }
  return runs;
}

TEST_F(TestTonePulse, ToneAtMinus20DbfsOnTheLeftEarThenIdle) {
  play_tone_at_db(*engine->engine, 1000.0f, -20.0f, 3000, ToneEar::Left);

  test::RecordOptions options;
  options.frames = 72000;
  options.threshold = 0.01f;
  options.deadline = 10s;
  auto recorded = test::record_source(*server, speakers.monitor(), options);
  ASSERT_TRUE(recorded.ok()) << recorded.error_text();
  const auto left = test::deinterleave(*recorded, 2, 0);
  const auto right = test::deinterleave(*recorded, 2, 1);

  EXPECT_EQ(test::peak(right), 0.0);
  // The level of every 10 ms slice inside the pulses; the sound server's
  // scheduling on a loaded machine can leave gaps, which shift a slice's
  // level and are counted, so the median slice is compared.
  const double full = 0.5 * test::from_db(-20.0);  // half the output range is full scale
  std::vector<double> levels;
  for (const auto& [from, to] : steady_pulses(left, full)) {
    for (size_t at = from; at + 480 <= to; at += 480) {
      const auto slice = std::span(left).subspan(at, 480);
      levels.push_back(test::to_db(test::rms(slice) * std::sqrt(2.0) / 0.5));
    }
  }
  ASSERT_GE(levels.size(), 20u);
  std::sort(levels.begin(), levels.end());
  const double median = levels[levels.size() / 2];
  const auto off = std::count_if(levels.begin(), levels.end(),
                                 [](double db) { return std::fabs(db + 20.0) > 0.1; });
  std::printf(
      "[measurement] left ear: median %.3f dBFS over %zu slices of 10 ms, %td off by more than 0.1 "
      "dB\n",
      median, levels.size(), off);
  EXPECT_NEAR(median, -20.0, 0.1);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (engine->mode() == EngineMode::Tone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(engine->mode(), EngineMode::Idle);
}

}  // namespace
}  // namespace ondara
