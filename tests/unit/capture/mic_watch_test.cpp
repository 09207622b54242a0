// The microphone watch over a simulated server: it looks when the record
// streams change (no timer pass in these tests: the floor is an hour), and
// polls when its connection fails.
#include "capture/mic_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/call_detection.h"
#include "platform/capture/simulated_capture_layer.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

// Looks every 2 ms instead of waiting on the simulated server, because the tests ask for published
// names and marks, which change after the server does.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// The watch runs on a thread of its own that uses this fixture's layer and stop flag, so it must
// be joined before either is replaced or destroyed.
struct MicWatch : ::testing::Test {
  std::shared_ptr<platform::SimulatedCapture> sim = std::make_shared<platform::SimulatedCapture>();
  platform::CaptureLayer layer = platform::make_simulated_capture_layer(sim, 1);
  std::atomic<bool> stop{false};
  std::thread watch;

  void SetUp() override {
    // Published names and call marks outlive a single test, so they are cleared here and again in
    // TearDown.
    clear_on_call_pids();
    publish_microphone_users({});
    sim->processes = {{10, 1}, {11, 10}};
    sim->image_paths = {{10, "/usr/bin/caller"}, {20, "/usr/bin/dictation"}};
    // Pid 11 starts with its mark off. As a child of 10 it is expected to be marked while 10 uses
    // the microphone.
    set_on_call_mark(11, false);
  }
  void start(MicWatchTiming timing) {
    watch = std::thread([this, timing] { run_mic_watch(layer, timing, [this] { return stop.load(); }); });
  }
  void TearDown() override {
    // The flag is set before the news is sent. With a floor and a poll of an hour, a watch that is
    // not woken would keep the join waiting.
    stop = true;
    sim->set_recording(sim->recording);  // news wakes a waiting watch
    if (watch.joinable()) watch.join();
    publish_microphone_users({});
    clear_on_call_pids();
  }
  // Builds one microphone stream per pid, using the pid as the stream's index too. The empty
  // string means no output is being monitored.
  static std::vector<platform::RecordingStream> on_mic(std::vector<uint32_t> pids,
                                                       bool corked = false) {
    std::vector<platform::RecordingStream> streams;
    for (uint32_t pid : pids) streams.push_back({pid, pid, "mic", "", corked});
    return streams;
  }
  static std::vector<std::string> names(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
  }
};

TEST_F(MicWatch, LooksOnNewsOfTheRecordStreams) {
  sim->recording = on_mic({10});
  // With the floor and the poll at an hour, anything seen within the ten seconds of `eventually`
  // must come from news.
  start({.floor = 1h, .least_gap = 0ms, .poll = 1h});
  ASSERT_TRUE(eventually([] { return microphone_app_names() == names({"caller"}); }));
  // The marks follow the publication a moment later.
  EXPECT_TRUE(eventually([] { return is_on_call_pid(11); }));
  // A second program starts recording, then the caller corks its stream.
  sim->set_recording(on_mic({10, 20}));
  EXPECT_TRUE(eventually([] { return microphone_app_names() == names({"caller", "dictation"}); }));
  sim->set_recording({on_mic({10}, true)[0], on_mic({20})[0]});
  EXPECT_TRUE(eventually([] { return microphone_app_names() == names({"dictation"}); }));
  EXPECT_TRUE(eventually([] { return !is_on_call_pid(11); }));
}

TEST_F(MicWatch, PollsWhenItsConnectionFails) {
  for (bool lost_later : {false, true}) {
    SCOPED_TRACE(lost_later ? "connection lost while watching" : "no connection from the start");
    stop = false;
    publish_microphone_users({});
    // A fresh layer for each round, since the round before replaced its `watch_recording`.
    layer = platform::make_simulated_capture_layer(sim, 1);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    if (lost_later) {
      layer.watch_recording = [opened = layer.watch_recording, closed] {
        auto watch = opened();
        // Replaces the close so that the test can see the watch give up its lost connection.
        if (watch) (*watch)->close = [closed] { *closed = true; };
        return watch;
      };
    } else {
      layer.watch_recording = [] { return Result<platform::RecordingWatchPtr>(Error{"refused"}); };
    }
    sim->recording = on_mic({10});
    start({.floor = 1h, .least_gap = 0ms, .poll = 5ms});
    ASSERT_TRUE(eventually([] { return microphone_app_names() == names({"caller"}); }));
    if (lost_later) {
      {
        std::lock_guard lock(sim->mutex);
        sim->failure = "Connection terminated";
        sim->changed.notify_all();
      }
      // The failure is cleared only after the connection was closed. Cleared earlier, the watch
      // might never notice it and the round would not test polling.
      ASSERT_TRUE(eventually([&] { return closed->load(); }));
      std::lock_guard lock(sim->mutex);
      sim->failure.reset();
    }
    // A change the watch hears no news of: only polling finds it.
    {
      std::lock_guard lock(sim->mutex);
      sim->recording = on_mic({20});
    }
    EXPECT_TRUE(eventually([] { return microphone_app_names() == names({"dictation"}); }));
    stop = true;
    // Joined inside the loop because the next round assigns a new thread, and assigning over a
    // joinable one ends the program.
    watch.join();
  }
}

}  // namespace
}  // namespace ondara
