// The undo journal's guardian against a private PulseAudio server, through
// ondara-console: the armed output comes back as the default after the
// console is killed, and a start after a kill that also took the guardian
// hands it back before anything else.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "integration/commands/console_process.h"
#include "routing/default_output_journal.h"
#include "support/pulse_server.h"
#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

using Clock = std::chrono::steady_clock;

std::string default_sink(const test::PulseServer& server) {
  (void)server;  // PULSE_SERVER points at it
  FILE* p = ::popen("pactl get-default-sink 2>/dev/null", "r");
  if (!p) return "";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  std::string name = got ? line : "";
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The guardian serving `folder` (by its command line), or -1.
pid_t find_guardian(const std::filesystem::path& folder) {
  const std::string wanted = std::string("--undo-guardian") + '\0' + folder.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
    if (cmdline.find(wanted) != std::string::npos) return std::stoi(name);
  }
  return -1;
}

class GuardianAgainstPulse : public test::PulseServerTest {
 protected:
  void SetUp() override {
    test::PulseServerTest::SetUp();
    auto cable = test::load_virtual_cable(*server);
    ASSERT_TRUE(cable.ok()) << cable.error_text();
    auto speakers = test::load_null_sink(*server, "speakers", std::string("Speakers"));
    ASSERT_TRUE(speakers.ok()) << speakers.error_text();
    ASSERT_TRUE(test::set_default_sink(*server, "speakers").ok());
  }

  std::unique_ptr<test::Console> console() {
    return test::start_console({"XDG_STATE_HOME=" + state_.path.string()});
  }
  std::filesystem::path folder() const { return state_.path / "com.velko.nelto"; }
  std::filesystem::path journal() const { return folder() / kDefaultOutputJournalFile; }

  // Routes the way the page does: arm the real output, then make the cable
  // the default.
  void route(test::Console& c) {
    ASSERT_EQ(c.call(R"({"cmd":"arm_restore","args":{"id":"speakers"}})"),
              R"({"cmd":"arm_restore","ok":null})");
    ASSERT_EQ(c.call(R"({"cmd":"set_default_output","args":{"id":"ondara_cable"}})"),
              R"({"cmd":"set_default_output","ok":null})");
    ASSERT_EQ(default_sink(*server), "ondara_cable");
  }

  // Waits (10 s at most) for the default to become `name`; answers how long.
  std::chrono::milliseconds wait_for_default(const std::string& name) {
    const auto start = Clock::now();
    while (default_sink(*server) != name && Clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  static void kill_and_reap(pid_t& pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  testing_support::TempDir state_;
};

TEST_F(GuardianAgainstPulse, KilledRunHandsTheDefaultBack) {
  auto c = console();
  ASSERT_NE(c, nullptr);
  route(*c);
  ASSERT_TRUE(std::filesystem::exists(journal()));
  ASSERT_GT(find_guardian(folder()), 0);
  kill_and_reap(c->pid);
  const auto took = wait_for_default("speakers");
  EXPECT_EQ(default_sink(*server), "speakers");
  std::printf("default handed back %lld ms after the kill\n",
              static_cast<long long>(took.count()));
  // The guardian removes the journal once replayed, then ends.
  for (int i = 0; i < 200 && (std::filesystem::exists(journal()) || find_guardian(folder()) > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(find_guardian(folder()), -1);
}

TEST_F(GuardianAgainstPulse, StartAfterGuardianKilledTooHandsItBackFirst) {
  auto c = console();
  ASSERT_NE(c, nullptr);
  route(*c);
  pid_t guardian = find_guardian(folder());
  ASSERT_GT(guardian, 0);
  ::kill(guardian, SIGKILL);
  kill_and_reap(c->pid);
  // Nobody left to hand it back: the cable stays default, the journal stays.
  EXPECT_EQ(default_sink(*server), "ondara_cable");
  ASSERT_TRUE(std::filesystem::exists(journal()));

  // The next start replays before it reads its first command.
  auto next = console();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->call(R"({"cmd":"get_default_output"})"),
            R"({"cmd":"get_default_output","ok":{"id":"speakers","name":"Speakers"}})");
  EXPECT_FALSE(std::filesystem::exists(journal()));

  // A clean end of a routed run hands back too, and leaves no journal.
  route(*next);
  ::close(next->to_console);
  next->to_console = -1;
  int status = 0;
  ASSERT_EQ(::waitpid(next->pid, &status, 0), next->pid);
  next->pid = -1;
  EXPECT_EQ(default_sink(*server), "speakers");
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

}  // namespace
}  // namespace ondara
