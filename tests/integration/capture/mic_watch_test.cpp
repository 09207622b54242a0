// The microphone watch against a real server: with no timer pass (the floor
// is an hour), it still sees a program start and stop recording the
// microphone, from the server's news alone.
#include "capture/mic_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "capture/call_detection.h"
#include "support/child_process.h"
#include "support/driverless_fixture.h"
#include "support/pulse_server.h"

namespace ondara::test {
namespace {

TEST_F(DriverlessPulse, MicrophoneWatchLooksOnTheServersNews) {
  ASSERT_TRUE(load_null_source(*server, "mic").ok());
  const std::string caller = server->dir + "/caller";
  std::filesystem::copy_file("/usr/bin/pacat", caller);
  auto record_mic = [&] {
    return spawn_process({caller, "--record", "-d", "mic", "--raw"}, environment_without({}), -1,
                         null_fd());
  };
  publish_microphone_users({});
  std::atomic<bool> stop{false};
  std::thread watch([&] {
    run_mic_watch(*capture, {.floor = std::chrono::hours(1)}, [&] { return stop.load(); });
  });
  auto recorder = record_mic();
  ASSERT_TRUE(recorder.ok());
  EXPECT_TRUE(eventually([] { return microphone_app_names() == std::vector<std::string>{"caller"}; }));
  end_process(*recorder, 1000ms);
  EXPECT_TRUE(eventually([] { return microphone_app_names().empty(); }));
  // A new record stream is news that wakes the watch to stop.
  stop = true;
  auto waker = record_mic();
  ASSERT_TRUE(waker.ok());
  watch.join();
  end_process(*waker, 1000ms);
  publish_microphone_users({});
  clear_on_call_pids();
}

}  // namespace
}  // namespace ondara::test
