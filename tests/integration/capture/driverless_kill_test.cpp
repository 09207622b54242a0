// A program killed while it captures applications, against a private
// PulseAudio server: its guardian hands them back; with the guardian killed
// too, the next start does.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "capture/capture_journal.h"
#include "integration/commands/console_process.h"
#include "support/driverless_fixture.h"

#ifdef ONDARA_CONSOLE_PROGRAM

namespace ondara::test {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Guardians started for this test (their environment names its state folder).
std::vector<pid_t> guardians_with(const std::string& state_home) {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    std::string cmdline = read_all(base + "/cmdline"), environ = read_all(base + "/environ");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if (cmdline.find("--undo-guardian") != std::string::npos &&
        environ.find("\nXDG_STATE_HOME=" + state_home + "\n") != std::string::npos) {
      pids.push_back(pid);
    }
  }
  ::closedir(dir);
  return pids;
}

void kill_console(Console& console) {
  ::kill(console.pid, SIGKILL);
  ::waitpid(console.pid, nullptr, 0);
  console.pid = -1;
}

struct KilledProgram : DriverlessPulse {
  // The three application streams (the console's own output left out) all on
  // sinks named `prefix`….
  bool apps_on(const std::string& prefix) {
    size_t apps = 0, on = 0;
    for (const auto& s : playing()) {
      if (s.binary == "ondara-console") continue;
      ++apps;
      on += s.sink.starts_with(prefix);
    }
    return apps == 3 && on == 3;
  }
  void start_capture(Console& console) {
    ASSERT_EQ(console.call(R"({"cmd":"start_driverless"})"), R"({"cmd":"start_driverless","ok":null})");
    ASSERT_TRUE(eventually([&] { return apps_on(std::string(kPrivateSinkPrefix)); }, 10s))
        << describe();
  }
};

TEST_F(KilledProgram, ApplicationsGoBackByTheGuardianOrTheNextStart) {
  auto tree = start_test_app({ONDARA_CAPTURE_TEST_APP, "tree", "440", "0.25", "660"});
  auto pacat = play_into_sink(*server, "speakers", stereo_sine(1000.0, 0.25, 0.25));
  ASSERT_TRUE(tree.ok() && pacat.ok());
  (*tree)->say("child");
  ASSERT_TRUE(eventually([&] { return apps_on("speakers"); })) << describe();
  auto journal = journal_path();
  ASSERT_TRUE(journal.ok());
  const std::string state_home = server->dir + "/state";

  {  // Killed outright: the guardian hands the three streams back.
    auto console = start_console();
    ASSERT_TRUE(console);
    start_capture(*console);
    EXPECT_TRUE(std::filesystem::exists(*journal));
    kill_console(*console);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return apps_on("speakers") && !private_sinks_left(); }))
        << describe();
    std::printf("[measurement] guardian hand-back of 3 streams %lld ms after SIGKILL\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed)
                                           .count()));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(*journal); }));
  }

  {  // Guardian killed first: the streams stay captured.
    auto console = start_console();
    ASSERT_TRUE(console);
    start_capture(*console);
    const auto guardians = guardians_with(state_home);
    ASSERT_EQ(guardians.size(), 1u);
    ::kill(guardians[0], SIGKILL);
    kill_console(*console);
    ASSERT_TRUE(eventually([&] { return guardians_with(state_home).empty(); }));
    EXPECT_TRUE(apps_on(std::string(kPrivateSinkPrefix))) << describe();
    EXPECT_TRUE(std::filesystem::exists(*journal));
  }
  ASSERT_TRUE(set_default_sink(*server, "headset").ok());

  // The next start hands them back to where they played.
  const std::string errors = server->dir + "/console.err";
  auto console = start_console({}, false, errors);
  ASSERT_TRUE(console);
  EXPECT_TRUE(eventually([&] {
    return read_all(errors).find(
               "[ondara] restored 3 app volume(s) left attenuated by a previous run\n") !=
           std::string::npos;
  })) << read_all(errors);
  EXPECT_TRUE(eventually([&] { return apps_on("speakers") && !private_sinks_left(); }))
      << describe();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(*journal); }));
}

// Kills in the first moments of a start: half of them 12 ms apart over its
// first 300 ms, the other half the moment its first private sink appears on
// the server (before the start could journal it). Each time the guardian
// leaves no private sink, and every application plays where it did.
TEST_F(KilledProgram, AKillDuringTheStartLeavesNoPrivateSink) {
  auto tree = start_test_app({ONDARA_CAPTURE_TEST_APP, "tree", "440", "0.25", "660"});
  auto pacat = play_into_sink(*server, "headset", stereo_sine(1000.0, 0.25, 0.25));
  ASSERT_TRUE(tree.ok() && pacat.ok());
  (*tree)->say("child");
  const auto at_home = [&] {
    size_t speakers = 0, headset = 0;
    for (const auto& s : playing()) {
      if (s.binary == "ondara-console") continue;
      if (s.binary == "pacat") headset += s.sink == "headset";
      else speakers += s.sink == "speakers";
    }
    return speakers == 2 && headset == 1;
  };
  ASSERT_TRUE(eventually(at_home)) << describe();
  size_t sink_at_kill = 0;
  for (int k = 0; k < 50; ++k) {
    const bool on_sink = k % 2 == 1;
    const int delay_ms = 12 * (k / 2);
    SCOPED_TRACE("kill " + std::to_string(k) +
                 (on_sink ? " on the first sink" : " at " + std::to_string(delay_ms) + " ms"));
    auto console = start_console();
    ASSERT_TRUE(console);
    // Started and answering: the kill lands in the start, not in the start-up.
    ASSERT_EQ(console->call(R"({"cmd":"get_reverb_amount"})"),
              R"({"cmd":"get_reverb_amount","ok":0.5})");
    const std::string start = "{\"cmd\":\"start_driverless\"}\n";
    ASSERT_EQ(::write(console->to_console, start.data(), start.size()),
              static_cast<ssize_t>(start.size()));
    if (on_sink) {
      // Asked back to back: each question is a round trip to the server.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!private_sinks_left() && std::chrono::steady_clock::now() < deadline) {}
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    sink_at_kill += private_sinks_left();
    kill_console(*console);
    EXPECT_TRUE(eventually([&] { return at_home() && !private_sinks_left(); }, 2s)) << describe();
  }
  std::printf("[measurement] %zu of 50 kills came after a private sink was loaded\n", sink_at_kill);
}

}  // namespace
}  // namespace ondara::test

#endif
