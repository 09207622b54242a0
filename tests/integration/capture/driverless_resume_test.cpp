// A hearing-test sound while an application is captured one by one: the
// test ends, the listener leaves, and the application is heard again at its
// level within a second, whichever way capture is resumed. While the engine
// waits, what the application keeps delivering is dropped and said once.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/test_signals/tone_operations.h"
#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "commands/app_handle.h"
#include "desktop/processing_toggle.h"
#include "desktop/tray_menu.h"
#include "support/driverless_fixture.h"
#include "support/pulse_server.h"

namespace ondara::test {
namespace {

constexpr double kLevel = 0.25;  // the player's 1 kHz, heard in bypass as played

struct Leave {
  const char* how;
  std::function<void()> act;
};

TEST_F(DriverlessPulse, AfterASampleSoundTheCapturedPlayerIsBackWithinASecond) {
  PlayOptions slack;
  slack.latency_msec = 100;
  auto player = play_into_sink(*server, "speakers", stereo_sine(1000.0, kLevel, kLevel), slack);
  ASSERT_TRUE(player.ok()) << player.error_text();
  ASSERT_TRUE(eventually([&] { return playing().size() == 1; })) << describe();
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 1); })) << describe();
  {
    std::lock_guard lock(audio->engine->mutex);
    audio->engine->state.bypass = true;
  }
  // Heard at its level throughout a recording, once the path has settled.
  std::optional<double> at_level;
  for (int i = 0; i < 5 && at_level != 0.0; ++i) {
    at_level = recovery_ms(*server, "speakers.monitor", 1000.0, kLevel, [] {});
  }
  ASSERT_EQ(at_level, 0.0) << "the player is not heard at its level to begin with";

  std::string label;
  AppHandle app;
  app.set_pause_label = [&](const std::string& text) { label = text; };
  const std::string stalled = "engine not processing: captured audio dropped until it resumes";
  const Leave ways[] = {
      {"resume_after_test", [&] { audio->resume_after_test(); }},
      {"the tray's resume", [&] { toggle_processing(app, *audio); }},
      {"a reload's start of capture",
       [&] { ASSERT_TRUE(start_driverless_capture(*audio, capture).ok()); }},
  };
  size_t times = 0;
  for (const Leave& way : ways) {
    SCOPED_TRACE(way.how);
    // "Play a sample" of the listening-volume step, ended by the listener.
    play_band_complex(*audio->engine, 1000.0f, 6.0f, -8.0f, 2000);
    ASSERT_TRUE(eventually([&] { return audio->mode() == EngineMode::Tone; }));
    stop_tone(*audio->engine);
    ++times;
    // The player keeps delivering while nothing takes its audio: dropped,
    // and said once, not once per trim.
    EXPECT_TRUE(eventually([&] { return lines_saying(stalled) == times; }))
        << ::testing::PrintToString(driverless_log_lines());
    const size_t trims = lines_containing("trimming ");
    size_t trims_at_leave = 0;

    // The leave comes once the recording runs, at least 100 ms into the wait.
    auto ms = recovery_ms(*server, "speakers.monitor", 1000.0, kLevel, [&] {
      trims_at_leave = lines_containing("trimming ");
      way.act();
    });
    ASSERT_TRUE(ms.has_value()) << "still silent 1.5 s after leaving";
    std::printf("[measurement] back at its level %.0f ms after %s\n", *ms, way.how);
    EXPECT_LE(*ms, 1000.0);
    EXPECT_EQ(audio->mode(), EngineMode::Processing);
    EXPECT_EQ(trims_at_leave, trims);  // nothing trimmed while the engine waited
    EXPECT_EQ(lines_saying(stalled), times);
  }
  EXPECT_EQ(label, kPauseLabel);
  EXPECT_EQ(lines_containing("capture started pid "), 1u);  // one session throughout
  stop_driverless_capture(*audio);
}

}  // namespace
}  // namespace ondara::test
