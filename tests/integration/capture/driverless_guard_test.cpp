// What capture leaves alone or gives up on, against a private PulseAudio
// server: an application that keeps moving its stream back to the output
// trips the feedback guard and the output watchdog restarts capture; a
// stream that cannot be moved is not captured and still heard; an
// application that replays the output's monitor is never captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "capture/driverless_log.h"
#include "capture/driverless_session.h"
#include "desktop/engine_watchdog.h"
#include "platform/routing/pulse_routing_layer.h"
#include "support/driverless_fixture.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara::test {
namespace {

// Seconds of the driverless log lines holding `text` ("[   2.047] …").
std::vector<double> times_of(const std::string& text) {
  std::vector<double> times;
  for (const auto& line : driverless_log_lines()) {
    if (line.find(text) != std::string::npos) times.push_back(std::stod(line.substr(1)));
  }
  return times;
}

std::optional<platform::PlayingStream> stream_of(const std::vector<platform::PlayingStream>& all,
                                                 pid_t pid) {
  for (const auto& s : all) {
    if (s.pid == static_cast<uint32_t>(pid)) return s;
  }
  return std::nullopt;
}

TEST_F(DriverlessPulse, EscapesTripTheGuardAndTheWatchdogRestartsCapture) {
  auto moved = play_into_sink(*server, "speakers", stereo_sine(1000.0, 0.25, 0.25));
  auto stuck = start_test_app({ONDARA_CAPTURE_TEST_APP, "pinned", "660", "0.25"});
  auto replay = start_test_app({ONDARA_CAPTURE_TEST_APP, "replay", "speakers.monitor"});
  ASSERT_TRUE(moved.ok() && stuck.ok() && replay.ok());
  const pid_t replaying = (*replay)->pid;
  ASSERT_TRUE(eventually([&] {
    auto recording = capture->list_recording();
    return playing().size() == 3 && recording &&
           std::any_of(recording->begin(), recording->end(), [&](const auto& r) {
             return r.pid == static_cast<uint32_t>(replaying);
           });
  })) << describe();

  platform::PulseLayerOptions options;
  options.server = server->address();
  const WatchdogProbes probes = make_engine_watchdog_probes(
      audio, std::make_shared<const platform::RoutingLayer>(platform::make_pulse_routing_layer(options)));
  WatchdogState watchdog = start_watchdog_state(probes);
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  const std::string a = std::to_string((*moved)->pid), b = std::to_string((*stuck)->pid),
                    r = std::to_string(replaying);
  ASSERT_TRUE(eventually([&] {
    return lines_containing("capture started pid " + a) == 1 &&
           lines_containing("capture FAILED pid " + b + ": ") == 1 &&
           lines_containing("pid " + r + " records our own output; not capturing it") == 1;
  })) << ::testing::PrintToString(driverless_log_lines());
  EXPECT_TRUE(lines_containing("Volume handed back, app stays unprocessed.") == 1);

  // The pinned stream is still heard on the output (beside the replaying
  // application's half-level echoes of it, whatever their phase). Half a
  // second: a period the server drops while the machine stalls (PipeWire
  // does) must not take a fifth of what is measured.
  RecordOptions rec;
  rec.frames = 24000;
  auto heard = record_source(*server, "speakers.monitor", rec);
  ASSERT_TRUE(heard.ok()) << heard.error_text();
  EXPECT_GT(amplitude_at(deinterleave(*heard, 2, 0), 660.0, 48000.0), 0.1);

  // The application moves its stream back to the output every 50 ms.
  const std::string tripped = "GUARD TRIPPED on pid " + a +
                              ": 10s of full-level audio attenuation cannot quieten";
  const auto first_move = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        if (auto s = stream_of(playing(), (*moved)->pid); s && s->sink != "speakers") {
          (void)capture->move_stream(s->index, "speakers");
        }
        std::this_thread::sleep_for(40ms);
        return lines_containing(tripped) == 1;
      },
      30s));
  std::printf("[measurement] guard tripped %.1f s after the first escape\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - first_move).count());
  const auto warnings = times_of("pid " + a + " audio arrived un-attenuated; re-applying");
  ASSERT_FALSE(warnings.empty());
  // (The log stamps whole milliseconds.)
  for (size_t i = 1; i < warnings.size(); ++i) EXPECT_GE(warnings[i] - warnings[i - 1], 1.998);
  EXPECT_EQ(capture_status_json(driverless_status(*audio)).find(R"("feedback":true)") !=
                std::string::npos,
            true);
  // Every application is back on the output, with no private sink left.
  EXPECT_TRUE(eventually([&] { return all_on("speakers", 3) && !private_sinks_left(); }))
      << describe();

  // The watchdog's next tick restarts capture (a new run of the log), which
  // takes the application again.
  LogCapture errors;
  watchdog_tick(watchdog, probes);
  EXPECT_EQ(watchdog.feedback_restarts, 1u);
  const auto said = errors.lines();
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
    return line.find("feedback guard tripped; restarting capture (1 of 3)") != std::string::npos;
  })) << ::testing::PrintToString(said);
  EXPECT_TRUE(eventually([&] { return lines_containing("capture started pid " + a) == 1; }));
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":true,"feedback":false,"sources":1})");
  EXPECT_EQ(lines_containing("capture started pid " + r), 0u);

  // Each further trip in a row (raised here at once: the guard's ten seconds
  // are shown above) is restarted up to the third; after that capture stays
  // off with every application back on the output.
  for (unsigned restart = 2; restart <= 4; ++restart) {
    {
      std::lock_guard lock(audio->driverless_mutex);
      ASSERT_TRUE(audio->driverless);
      audio->driverless->shared->trip_feedback();
    }
    ASSERT_TRUE(eventually([&] { return all_on("speakers", 3) && !private_sinks_left(); }))
        << describe();
    LogCapture said;
    watchdog_tick(watchdog, probes);
    // (A restart opens a new run of the log: the line is looked for on
    // standard error.)
    const std::string line =
        restart <= 3 ? "feedback guard tripped; restarting capture (" + std::to_string(restart) +
                           " of 3)"
                     : "feedback guard tripped repeatedly; leaving capture off. Every app volume "
                       "has been restored, so audio plays unprocessed.";
    const auto lines = said.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.starts_with("[ondara/driverless] [") &&
                                     l.ends_with("] " + line);
                            }),
              1)
        << ::testing::PrintToString(lines);
    if (restart <= 3) {
      EXPECT_TRUE(eventually([&] {
        const auto s = stream_of(playing(), (*moved)->pid);
        return lines_containing("capture started pid " + a) == 1 && s &&
               s->sink.starts_with(kPrivateSinkPrefix);
      })) << describe();
    }
  }
  EXPECT_TRUE(all_on("speakers", 3)) << describe();
  EXPECT_FALSE(private_sinks_left());

  stop_driverless_capture(*audio);
  EXPECT_TRUE(all_on("speakers", 3)) << describe();
  EXPECT_FALSE(private_sinks_left());
}

}  // namespace
}  // namespace ondara::test
