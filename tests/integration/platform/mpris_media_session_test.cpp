// The media session over MPRIS against a private session bus with fake
// players on it.
#include "platform/media_session/mpris_media_session.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/private_bus.h"

namespace ondara::platform {
namespace {

using test::FakePlayer;
using test::FakePlayerState;

// Asks the MPRIS layer for the current session and sends it commands while fake players share its
// bus. Each test gets a fresh bus and a layer with a call limit of 5 s. A test sets up a player
// through the state that add_player returns, holding its mutex, and then calls the layer; commands
// are checked by the counters in that state or by the error text. The tests with silent players
// build a second layer with a shorter limit, so that waiting for one stays cheap.
class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = test::PrivateBus::start();
    ASSERT_TRUE(b.ok()) << b.error_text();
    bus = std::move(*b);
    layer = make_mpris_media_session(
        {.bus_address = bus->address(), .call_timeout = std::chrono::seconds(5)});
  }

  // Returns the state even when the player could not start; that case is recorded as a test
  // failure, and the caller can still lock the state. With `answer` false the player takes its
  // name on the bus but leaves calls unanswered.
  std::shared_ptr<FakePlayerState> add_player(const std::string& suffix, bool answer = true) {
    auto state = std::make_shared<FakePlayerState>();
    auto p = FakePlayer::start(bus->address(), suffix, state, answer);
    EXPECT_TRUE(p.ok()) << p.error_text();
    if (p.ok()) players.push_back(std::move(*p));
    return state;
  }

  // Members are destroyed in reverse order, so the players and the layer go while the bus still
  // exists.
  std::unique_ptr<test::PrivateBus> bus;
  MediaSessionLayer layer;
  std::vector<std::unique_ptr<FakePlayer>> players;  // destroyed before the bus
};

TEST_F(Mpris, NoPlayerNoSession) {
  EXPECT_EQ(layer.current_session().error_text(), "no active media session");
  EXPECT_EQ(layer.play_pause().error_text(), "no active media session");
  EXPECT_EQ(layer.next().error_text(), "no active media session");
  EXPECT_EQ(layer.previous().error_text(), "no active media session");
}

TEST_F(Mpris, UnreachableBusIsTheManagersError) {
  const MediaSessionLayer lost =
      make_mpris_media_session({.bus_address = "unix:path=/nonexistent", .call_timeout = {}});
  const std::string text = lost.current_session().error_text();
  EXPECT_EQ(text,
            "media session manager: org.freedesktop.DBus.Error.FileNotFound: No such file or "
            "directory");
  // The command reports the same text as the query, without the "skip next failed" that a player's
  // own refusal gets.
  EXPECT_EQ(lost.next().error_text(), text);
}

TEST_F(Mpris, ReadsThePlayingPlayer) {
  // This player has a title too, so a layer that ignored the playing status could report "Other".
  auto idle = add_player("idle");
  auto music = add_player("music.instance42");
  {
    std::lock_guard lock(idle->mutex);
    idle->title = "Other";
  }
  {
    std::lock_guard lock(music->mutex);
    music->status = "Playing";
    music->title = "Song";
    music->artists = {"A", "B"};
    music->album = "Album";
    music->length_usec = 215'500'000;
    music->art_url = "file:///tmp/cover.png";
    music->desktop_entry = "music-app";
  }
  auto s = layer.current_session();
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(s->title, "Song");
  EXPECT_EQ(s->artist, "A, B");
  EXPECT_EQ(s->album, "Album");
  // The player gives microseconds: 215'500'000 / 1e6 is 215.5, which a double holds exactly, so
  // plain equality works.
  EXPECT_EQ(s->length_secs, 215.5);
  EXPECT_EQ(s->app, "music-app");
  EXPECT_TRUE(s->playing);
  EXPECT_EQ(s->art_url, "file:///tmp/cover.png");

  ASSERT_TRUE(layer.next().ok());
  ASSERT_TRUE(layer.play_pause().ok());
  ASSERT_TRUE(layer.previous().ok());
  EXPECT_EQ(music->nexts.load(), 1);
  EXPECT_EQ(music->play_pauses.load(), 1);
  EXPECT_EQ(music->previouses.load(), 1);
  EXPECT_EQ(idle->nexts.load(), 0);

  // Paused: nothing plays, and the one that changed last stays current; the
  // app falls back to the bus-name suffix without a desktop entry.
  {
    std::lock_guard lock(music->mutex);
    music->status = "Paused";
    music->desktop_entry.clear();
  }
  s = layer.current_session();
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_FALSE(s->playing);
  EXPECT_EQ(s->title, "Song");
  EXPECT_EQ(s->app, "music.instance42");
}

TEST_F(Mpris, PlayersSendingNonsense) {
  auto p = add_player("odd");
  struct Case {
    std::string title;
    std::vector<std::string> artists;
    bool artist_as_string;
    int64_t length_usec;
    std::string want_title;
    std::string want_artist;
    std::optional<double> want_length;
  };
  const std::string mega(1 << 20, 't');
  // In the first case the first artist alone fills kMediaTextLimit, so nothing of "second" is
  // left, and the negative length becomes no length. The second sends the artist as a plain string
  // instead of a list, with the largest length, which must come through as about 9.2e12 seconds
  // without overflow. In the third, a length of 0 also means none.
  const Case cases[] = {
      {mega,
       {mega.substr(0, 65536), "second"},
       false,
       -5,
       std::string(kMediaTextLimit, 't'),
       std::string(kMediaTextLimit, 't'),
       std::nullopt},
      {"T", {"Solo"}, true, INT64_MAX, "T", "Solo", double(INT64_MAX) / 1e6},
      {"", {}, false, 0, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Shortened so that a failure does not print a title of kMediaTextLimit characters.
    SCOPED_TRACE(c.want_title.substr(0, 8));
    {
      // One player serves all the cases. Each case sets all four fields again, so nothing carries
      // over from the one before.
      std::lock_guard lock(p->mutex);
      p->title = c.title;
      p->artists = c.artists;
      p->artist_as_string = c.artist_as_string;
      p->length_usec = c.length_usec;
    }
    auto s = layer.current_session();
    ASSERT_TRUE(s.ok()) << s.error_text();
    EXPECT_EQ(s->title, c.want_title);
    EXPECT_EQ(s->artist, c.want_artist);
    EXPECT_EQ(s->length_secs, c.want_length);
    EXPECT_EQ(s->app, "odd");
  }
}

TEST_F(Mpris, RefusalsAndSilentPlayers) {
  // A player that owns its name but never answers is passed over once its
  // call runs out of time.
  add_player("a.silent", false);
  auto p = add_player("b.refusing");
  {
    std::lock_guard lock(p->mutex);
    p->fail_method = "Next";
  }
  // (The one call that waits for the silent player is limited to 750 ms.)
  const MediaSessionLayer quick = make_mpris_media_session(
      {.bus_address = bus->address(), .call_timeout = std::chrono::milliseconds(750)});
  // The layer's own words come first, then the D-Bus error name and the message that the player
  // sent.
  EXPECT_EQ(quick.next().error_text(), "skip next failed: org.example.Failed: player refused");
}

TEST_F(Mpris, TwoHundredSilentPlayersCostOneCallLimit) {
  // One connection owns 200 player names and never answers.
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  // Owns the connection from here on. Closing it at the end of the test also gives up all its
  // names.
  std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> silent(raw, sd_bus_flush_close_unref);
  ASSERT_GE(sd_bus_set_address(raw, bus->address().c_str()), 0);
  // Makes sd-bus say hello to the bus daemon on start, which must happen before names can be
  // requested. It has to be set before sd_bus_start.
  ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
  ASSERT_GE(sd_bus_start(raw), 0);
  for (int i = 0; i < 200; ++i) {
    // Counting from 1000 keeps the numbers at four digits, silent1000 to silent1199. They all sort
    // before "zz.playing", so going by name would meet every silent player first.
    const std::string name = "org.mpris.MediaPlayer2.silent" + std::to_string(1000 + i);
    ASSERT_GE(sd_bus_request_name(raw, name.c_str(), 0), 0) << name;
  }
  auto playing = add_player("zz.playing");
  {
    std::lock_guard lock(playing->mutex);
    playing->status = "Playing";
    playing->title = "Heard";
  }
  // The time allowed below is 20 of these limits, 15 s: room for a slow machine, yet a tenth of
  // what asking in turn would take.
  const auto limit = std::chrono::milliseconds(750);
  const MediaSessionLayer quick =
      make_mpris_media_session({.bus_address = bus->address(), .call_timeout = limit});
  const auto start = std::chrono::steady_clock::now();
  auto s = quick.current_session();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(s->title, "Heard");
  // Asked one after another, they would take 200 limits (150 s).
  EXPECT_LT(took, 20 * limit);
  // A command has to find the playing player among the same 200 silent ones.
  EXPECT_TRUE(quick.previous().ok());
  EXPECT_EQ(playing->previouses.load(), 1);  // answered after it was counted
}

}  // namespace
}  // namespace ondara::platform
