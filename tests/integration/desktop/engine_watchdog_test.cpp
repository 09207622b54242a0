// The output watchdog over the real engine and a private PulseAudio server:
// when the output sink stops asking for audio, when its stream fails because
// the sink is gone, or when the default output changes, the watchdog rebuilds
// the audio path and the output runs again. The test drives the ticks itself,
// a tenth of a second apart.
#include "desktop/engine_watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/engine/stream_callbacks.h"
#include "capture/driverless_log.h"
#include "platform/routing/pulse_routing_layer.h"
#include "support/engine_fixture.h"
#include "support/pulse_server.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(wanted) != std::string::npos;
  });
}

struct WatchdogOverPulse : test::PulseServerTest {
  test::NullSink speakers, spare, mic;
  std::shared_ptr<AudioEngine> engine;
  WatchdogProbes probes;
  WatchdogState state;
  std::unique_ptr<test::LogCapture> stderr_lines;

  void SetUp() override {
    test::PulseServerTest::SetUp();
    for (auto [sink, name] : {std::pair{&speakers, "speakers"}, {&spare, "spare"}, {&mic, "mic"}}) {
      auto loaded = test::load_null_sink(*server, name, std::nullopt);
      ASSERT_TRUE(loaded.ok()) << loaded.error_text();
      *sink = *loaded;
    }
    ASSERT_TRUE(test::set_default_sink(*server, speakers.name).ok());
    ASSERT_TRUE(test::set_default_source(*server, mic.monitor()).ok());
    auto created = AudioEngine::create(layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    ASSERT_TRUE(engine->start_passthrough().ok());
    ASSERT_TRUE(output_moves()) << "the output never ran";
    output_stream_failed = false;
    start_driverless_log_run();
    stderr_lines = std::make_unique<test::LogCapture>();
    platform::PulseLayerOptions options;
    options.server = server->address();
    probes = make_engine_watchdog_probes(engine, std::make_shared<const platform::RoutingLayer>(
                                                     platform::make_pulse_routing_layer(options)));
    state = start_watchdog_state(probes);
  }

  void TearDown() override {
    stderr_lines.reset();
    probes = {};
    engine.reset();
    test::PulseServerTest::TearDown();
  }

  // Whether the output callback runs within a few seconds.
  bool output_moves() {
    const uint64_t before = output_callback_count.load();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      if (output_callback_count.load() != before) return true;
    }
    return false;
  }

  // Ticks until the driverless log has `line`, at most `ticks` times.
  bool tick_until_logged(const std::string& line, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      std::this_thread::sleep_for(100ms);
      watchdog_tick(state, probes);
      if (contains(driverless_log_lines(), line)) return true;
    }
    return false;
  }

  void pactl(const std::string& args) {
    ASSERT_EQ(std::system(("pactl " + args + " >/dev/null").c_str()), 0) << args;
  }
};

TEST_F(WatchdogOverPulse, RebuildsWhenTheOutputCallbackStops) {
  if (server->pipewire) {
    GTEST_SKIP() << "PipeWire wakes a suspended sink again while a stream plays on it, so no "
                    "server request stops the output callback";
  }
  pactl("suspend-sink " + speakers.name + " 1");
  const std::string reason = "output is not alive (output callback stopped running for 3s)";
  ASSERT_TRUE(tick_until_logged(reason + ": rebuilding the audio path", 10))
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_FALSE(state.pending_rebuild);
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
  pactl("suspend-sink " + speakers.name + " 0");
  EXPECT_TRUE(output_moves());
  const std::vector<std::string> lines = stderr_lines->lines();
  EXPECT_TRUE(contains(lines, "[ondara] " + reason + ": rebuilding the audio path"));
  EXPECT_TRUE(contains(lines, "[ondara/driverless] ["));
}

TEST_F(WatchdogOverPulse, FollowsANewDefaultOutput) {
  pactl("set-default-sink " + spare.name);
  ASSERT_TRUE(tick_until_logged("default output device changed: rebuilding the audio path", 3))
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_EQ(state.known_default, spare.name);
  EXPECT_TRUE(output_moves());
  EXPECT_TRUE(contains(stderr_lines->lines(),
                       "[ondara] default output device changed: moving audio to it"));
}

TEST_F(WatchdogOverPulse, RebuildsWhenTheOutputSinkIsRemoved) {
  ASSERT_TRUE(test::unload_module(*server, speakers.module).ok());
  const std::string reason = "output is not alive (output stream reported an error)";
  ASSERT_TRUE(tick_until_logged(reason + ": rebuilding the audio path", 10))
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_FALSE(state.pending_rebuild);
  EXPECT_EQ(engine->mode(), EngineMode::Processing);
  EXPECT_TRUE(output_moves());
  const std::vector<std::string> lines = stderr_lines->lines();
  EXPECT_TRUE(contains(lines, "[ondara] output stream error: "));
  EXPECT_TRUE(contains(lines, "[ondara] " + reason + ": rebuilding the audio path"));
}

// A quiet input whose queue stays long (a stall of the machine left 13000
// frames waiting, and input and output run at the same pace after it) while
// the chain keeps taking from it: healthy, so nothing is rebuilt.
TEST_F(WatchdogOverPulse, ALongQueueThatDrainsIsNoDeadOutput) {
  {
    std::lock_guard lock(engine->engine->mutex);
    EngineState& s = engine->engine->state;
    for (int i = 0; i < 13000; ++i) {
      ring_push(s.capture_l, 0.0f);
      ring_push(s.capture_r, 0.0f);
    }
  }
  size_t long_in_a_row = 0, most_in_a_row = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    watchdog_tick(state, probes);
    const size_t queued = probes.queued_frames();
    long_in_a_row = queued > kWatchdogQueueLimit ? long_in_a_row + 1 : 0;
    most_in_a_row = std::max(most_in_a_row, long_in_a_row);
  }
  EXPECT_FALSE(contains(driverless_log_lines(), "output is not alive"))
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_EQ(state.strikes, 0u);
  EXPECT_GE(most_in_a_row, 3u) << "the queue did not stay long: nothing was shown";
}

}  // namespace
}  // namespace ondara
