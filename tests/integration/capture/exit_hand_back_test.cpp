// The exit's hand-back on a private PulseAudio server: the running capture
// gives its applications back, then what an earlier run left on a private
// sink goes back and is counted on standard error.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_journal.h"
#include "capture/driverless_session.h"
#include "desktop/exit_hand_back.h"
#include "support/driverless_fixture.h"
#include "support/pulse_server.h"
#include "util/log.h"

namespace ondara::test {
namespace {

struct ExitHandBack : DriverlessPulse {
  std::mutex lines_mutex;
  std::vector<std::string> lines;

  void SetUp() override {
    DriverlessPulse::SetUp();
    log_set_sink([this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    });
  }
  void TearDown() override {
    log_flush();
    log_set_sink(nullptr);
    DriverlessPulse::TearDown();
  }
  size_t exit_lines(const std::string& exact) {
    log_flush();
    std::lock_guard lock(lines_mutex);
    size_t n = 0;
    for (const auto& line : lines) n += line.starts_with("[ondara] exit:") && (exact.empty() || line == exact);
    return n;
  }
};

TEST_F(ExitHandBack, TheRunningCaptureGoesBackUncountedThenLeftoversAreCounted) {
  // This run's capture: handed back by its own session, so no exit line.
  auto own = play_into_sink(*server, "speakers", stereo_sine(1000.0, 0.1, 0.1));
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 1); })) << describe();
  hand_back_at_exit(*audio);
  EXPECT_TRUE(all_on("speakers", 1)) << describe();
  EXPECT_FALSE(private_sinks_left()) << describe();
  EXPECT_EQ(exit_lines(""), 0u);

  // An earlier run's private sink that appeared after the start-up sweep,
  // with an application playing on it and no journal: back to the default.
  const std::string left_sink = private_sink_name("0123456789abcdef", 77);
  ASSERT_TRUE(capture->load_private_sink(left_sink, 48000).ok());
  auto left = play_into_sink(*server, left_sink, stereo_sine(440.0, 0.1, 0.1));
  ASSERT_TRUE(left.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 2; })) << describe();
  hand_back_at_exit(*audio);
  EXPECT_TRUE(all_on("speakers", 2)) << describe();
  EXPECT_FALSE(private_sinks_left()) << describe();
  EXPECT_EQ(exit_lines("[ondara] exit: restored 1 app volume(s)"), 1u);

  // A second exit request finds nothing more to hand back.
  hand_back_at_exit(*audio);
  EXPECT_EQ(exit_lines(""), 1u);
}

}  // namespace
}  // namespace ondara::test
