// The output never plays into what the capture records, on a private
// PulseAudio server. The listener's routing: an application plays into the
// cable, the cable is the system default, the program captures the cable
// and plays on the pinned speakers. The speakers are unloaded and loaded
// again: meanwhile the programme plays on the output armed for the
// hand-back, never into the cable, and it is back on the speakers after the
// watchdog's next tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/engine/stream_callbacks.h"
#include "capture/driverless_log.h"
#include "desktop/engine_watchdog.h"
#include "platform/routing/pulse_routing_layer.h"
#include "support/engine_fixture.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Unloads and reloads the sink that the engine is pinned to, and checks where the application's
// tone is heard at each stage. The fixture plays a sine into a virtual cable and runs the engine
// from the cable to the speakers. The test calls watchdog_tick itself and judges the result by the
// driverless log, the captured stderr and recordings of the sinks' monitors. Meanwhile a second
// thread keeps asking pactl how many streams play into the cable.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// How many playback streams a sink has, from `pactl list short`.
int streams_on(const std::string& sink) {
  // Sink inputs name their sink by index, so the name is first turned into one: a line starting "3
  // speakers" gives index "3", and inputs whose second field is "3" are counted.
  std::istringstream sinks(run("pactl list short sinks"));
  std::string line, index;
  while (std::getline(sinks, line)) {
    std::istringstream fields(line);
    std::string i, name;
    fields >> i >> name;
    if (name == sink) index = i;
  }
  // The sink is not loaded, or pactl printed nothing because it could not run: either way the
  // count is 0.
  if (index.empty()) return 0;
  std::istringstream inputs(run("pactl list short sink-inputs"));
  int count = 0;
  while (std::getline(inputs, line)) {
    std::istringstream fields(line);
    std::string i, on;
    fields >> i >> on;
    if (on == index) ++count;
  }
  return count;
}

struct NoFeedbackIntoTheCable : test::PulseServerTest {
  test::VirtualCable cable;
  test::NullSink speakers, headphones;
  std::unique_ptr<test::Player> application;
  std::shared_ptr<AudioEngine> engine;
  WatchdogProbes probes;
  WatchdogState state;

  // Both outputs are loaded through here, and so are the speakers when they return, so the new
  // sink has the same name, description and bus property as the one that was unloaded.
  Result<test::NullSink> load_real_sink(const std::string& name, const std::string& description) {
    return test::load_null_sink(*server, name, description, {.properties = "device.bus=usb"});
  }

  void SetUp() override {
    test::PulseServerTest::SetUp();
    auto loaded_cable = test::load_virtual_cable(*server);
    ASSERT_TRUE(loaded_cable.ok()) << loaded_cable.error_text();
    cable = *loaded_cable;
    auto loaded = load_real_sink("speakers", "Speakers");
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    speakers = *loaded;
    loaded = load_real_sink("headphones", "Headphones");
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    headphones = *loaded;
    ASSERT_TRUE(test::set_default_sink(*server, speakers.name).ok());

    // The tone's level of 0.2 lies above both limits in programme_on, 0.05 and 0.1.
    auto played = test::play_into_sink(*server, cable.sink.name,
                                       test::interleave_stereo(test::sine(1000.0, 48000.0, 48000, 0.2)),
                                       {.latency_msec = 200});
    ASSERT_TRUE(played.ok()) << played.error_text();
    application = std::move(*played);

    auto created = AudioEngine::create(layer);
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    engine->armed_restore_output = [] { return std::optional<std::string>("headphones"); };
    engine->set_input_device("Ondara Audio");
    engine->set_output_device("Speakers");
    const auto started = engine->start_passthrough();
    ASSERT_TRUE(started.ok()) << started.error_text();
    // Done only once the engine runs on the speakers. From here on, falling back to the default
    // output would mean playing into the cable, which is the loop this test is about.
    ASSERT_TRUE(test::set_default_sink(*server, cable.sink.name).ok());

    output_stream_failed = false;  // left by an earlier test's streams
    start_driverless_log_run();
    platform::PulseLayerOptions options;
    options.server = server->address();
    probes = make_engine_watchdog_probes(engine, std::make_shared<const platform::RoutingLayer>(
                                                     platform::make_pulse_routing_layer(options)));
    // Taken last, so the ticks start from the settled routing with the cable already the default.
    state = start_watchdog_state(probes);
  }

  void TearDown() override {
    // The probes were made from a shared pointer to the engine, so they go first; otherwise they
    // could keep it alive past the reset below. Engine and application must both be gone before
    // the base class takes down the server.
    probes = {};
    engine.reset();
    application.reset();
    test::PulseServerTest::TearDown();
  }

  // Whether the application's tone, passed through, reaches `sink`.
  bool programme_on(const test::NullSink& sink, std::chrono::milliseconds deadline = 5000ms) {
    auto recorded = test::record_source(*server, sink.monitor(),
                                        {.frames = 4800, .threshold = 0.05f, .deadline = deadline});
    // A failed recording counts as no tone. The limit of 0.1 is half the tone's level.
    return recorded.ok() && test::peak(*recorded) > 0.1f;
  }

  // Sleeps before each tick, so 100 ticks take at least 10 s. The whole log of the run is
  // searched, not just what these ticks added: a text logged earlier is found after the first
  // tick.
  bool tick_until_logged(const std::string& line, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      std::this_thread::sleep_for(100ms);
      watchdog_tick(state, probes);
      for (const auto& logged : driverless_log_lines()) {
        if (logged.find(line) != std::string::npos) return true;
      }
    }
    return false;
  }
};

TEST_F(NoFeedbackIntoTheCable, UnloadAndReloadThePinnedSink) {
  // Watches the cable all along: only the application may play into it.
  std::atomic<bool> watching{true};
  std::atomic<int> most_on_cable{0};
  std::thread watcher([&] {
    while (watching) {
      // Only this thread writes the maximum, so the separate load and store cannot lose an update.
      most_on_cable = std::max(most_on_cable.load(), streams_on(cable.sink.name));
      std::this_thread::sleep_for(20ms);
    }
  });

  ASSERT_TRUE(programme_on(speakers)) << "the programme never reached the speakers";
  std::unique_ptr<test::LogCapture> log = std::make_unique<test::LogCapture>();
  ASSERT_TRUE(test::unload_module(*server, speakers.module).ok());
  ASSERT_TRUE(tick_until_logged("rebuilding the audio path", 100))
      << ::testing::PrintToString(driverless_log_lines());
  EXPECT_FALSE(state.pending_rebuild);
  EXPECT_TRUE(programme_on(headphones)) << "no stand-in played while the speakers were gone";
  const auto lines = log->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ondara] pinned output 'Speakers' not found and the default output feeds "
                      "the capture, playing on 'Headphones'"),
            lines.end())
      << ::testing::PrintToString(lines);

  auto reloaded = load_real_sink("speakers", "Speakers");
  ASSERT_TRUE(reloaded.ok()) << reloaded.error_text();
  speakers = *reloaded;
  const auto returned = Clock::now();
  // A single tick instead of tick_until_logged: a return noticed only on a later tick would fail
  // the next check.
  watchdog_tick(state, probes);  // the next tick after the sink's return
  // Compares the text after the bracketed prefix: in "[x] text" the find gives 2, and the text
  // starts at 4.
  EXPECT_EQ(driverless_log_lines().back().substr(driverless_log_lines().back().find("] ") + 2),
            "the chosen output is back: rebuilding the audio path");
  EXPECT_TRUE(programme_on(speakers)) << "the programme did not come back to the speakers";
  std::printf("[          ] programme back on the speakers %lld ms after their return\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - returned)
                                         .count()));
  // The watcher refers to this function's locals and must end before they do. Joining it also
  // makes the maximum final before it is read.
  watching = false;
  watcher.join();
  // The one stream is the application's own. A 0 would mean that the watcher never saw it, a 2
  // that something else played into the cable as well.
  EXPECT_EQ(most_on_cable.load(), 1) << "the program played into the cable";
}

}  // namespace
}  // namespace ondara
