// The media commands end to end: the console on a private session bus with
// fake players on it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "integration/commands/console_process.h"
#include "support/private_bus.h"
#include "support/pulse_server.h"

#ifdef ONDARA_CONSOLE_PROGRAM

namespace ondara::test {
namespace {

using namespace std::chrono_literals;

// Runs the console as a child process whose session bus holds only the fake players a test adds,
// and compares its JSON answers. The test and each player share one FakePlayerState: the test sets
// what the player reports and reads back the calls it counted. The bus has to be up before the
// console, which gets its address through the environment, and teardown runs in the opposite
// order.
struct MediaConsole : PulseServerTest {
  std::unique_ptr<PrivateBus> bus;
  std::vector<std::unique_ptr<FakePlayer>> players;  // ended before the bus
  std::unique_ptr<Console> console;

  void SetUp() override {
    PulseServerTest::SetUp();
    ASSERT_TRUE(load_null_sink(*server, "speakers", "Speakers").ok());
    ASSERT_TRUE(set_default_sink(*server, "speakers").ok());
    auto started = PrivateBus::start();
    ASSERT_TRUE(started.ok()) << started.error_text();
    bus = std::move(*started);
    // Replaces any inherited bus address, so the console never sees the desktop's own players.
    console = start_console({"DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
    ASSERT_TRUE(console);
  }
  void TearDown() override {
    // Closes the console's input and waits up to 5 s for it to exit before killing it, so it is
    // gone before its players and bus are.
    console.reset();
    players.clear();
    bus.reset();
    PulseServerTest::TearDown();
  }
  // A failed start is recorded as a test failure, yet the state is still returned, with no player
  // behind it.
  std::shared_ptr<FakePlayerState> add_player(const std::string& suffix, const std::string& status,
                                              bool answer = true) {
    auto state = std::make_shared<FakePlayerState>();
    state->status = status;
    auto player = FakePlayer::start(bus->address(), suffix, state, answer);
    EXPECT_TRUE(player.ok()) << player.error_text();
    if (player.ok()) players.push_back(std::move(*player));
    return state;
  }
};

TEST_F(MediaConsole, CommandsReachThePlayingPlayer) {
  EXPECT_EQ(console->call(R"({"cmd":"get_now_playing"})"), R"({"cmd":"get_now_playing","ok":null})");
  EXPECT_EQ(console->call(R"({"cmd":"media_previous"})"),
            R"({"cmd":"media_previous","error":"no active media session"})");

  // Started first, so picking the earliest arrival would reach the wrong player.
  auto paused = add_player("paused", "Paused");
  auto music = add_player("music", "Playing");
  {
    std::lock_guard lock(music->mutex);
    music->title = "Song";
    music->artists = {"A", "B"};
    music->album = "Album";
    music->length_usec = 215'500'000;
    music->desktop_entry = "music-app";
  }
  // 215,500,000 µs become 215.5 s, and the two artists are joined with a comma.
  EXPECT_EQ(console->call(R"({"cmd":"get_now_playing"})"),
            R"({"cmd":"get_now_playing","ok":{"title":"Song","artist":"A, B","duration_secs":215.5,)"
            R"("album":"Album","app":"music-app","playing":true,"thumb":null,"art_unchanged":false}})");
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(console->call(R"({"cmd":"media_previous"})"), R"({"cmd":"media_previous","ok":null})");
  // Read without waiting: the call must have reached the player before the console answers.
  EXPECT_EQ(music->previouses.load(), 1);
  std::printf("[measurement] media_previous answered after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - sent)
                                         .count()));
  EXPECT_EQ(paused->previouses.load(), 0);
}

TEST_F(MediaConsole, APlayerThatNeverAnswersFailsAfterTwoSeconds) {
  auto silent = add_player("silent", "Playing");
  {
    std::lock_guard lock(silent->mutex);
    // The status stays Playing, so the error comes from the unanswered call, not from finding no
    // session.
    silent->silent_method = "Previous";
  }
  const auto sent = std::chrono::steady_clock::now();
  const std::string answer = console->call(R"({"cmd":"media_previous"})");
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_TRUE(answer.starts_with(R"({"cmd":"media_previous","error":"skip previous failed: )"))
      << answer;
  // Only the lower bound is checked here; past 10 s call() gives "", which fails the prefix check
  // above.
  EXPECT_GE(waited, 2s);
}

}  // namespace
}  // namespace ondara::test

#endif
