// The media commands over the simulated media session: the NowPlaying text,
// the art cache, and the transport's answers.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "media/now_playing.h"
#include "platform/media_session/simulated_media_session.h"

namespace ondara {
namespace {

using test::call_now;

// Puts a simulated player behind the media commands and counts how often its art is read.
struct MediaCommands : ::testing::Test {
  std::shared_ptr<platform::SimulatedMediaSession> sim =
      std::make_shared<platform::SimulatedMediaSession>();
  CommandContext context;
  int art_reads = 0;

  void SetUp() override {
    // The cache outlives a fixture, so without this reset art or failed attempts from an earlier
    // test would upset the counts.
    reset_now_playing_cache();
    auto layer = platform::make_simulated_media_session(sim);
    // The original reader is copied out before it is replaced; the wrapper counts the read and
    // then passes it on.
    auto read_art = layer.read_art;
    layer.read_art = [this, read_art](const std::string& url) {
      ++art_reads;
      return read_art(url);
    };
    context.media_session = std::make_shared<const platform::MediaSessionLayer>(layer);
  }
  void play(std::string title, std::string album, std::optional<double> length) {
    // The session is shared with the commands, so it is replaced under its mutex.
    std::lock_guard lock(sim->mutex);
    platform::MediaSession s;
    s.title = std::move(title);
    s.artist = "A, B";
    s.album = std::move(album);
    s.length_secs = length;
    s.app = "player";
    s.playing = true;
    // The art address is the same for every track, so a new read cannot be put down to a changed
    // address.
    s.art_url = "file:///art.png";
    sim->current = s;
  }
};

TEST_F(MediaCommands, NothingPlaying) {
  EXPECT_EQ(call_now(context, "get_now_playing").text, "null");
  for (const char* name : {"media_play_pause", "media_next", "media_previous"}) {
    const auto answer = call_now(context, name);
    EXPECT_FALSE(answer.resolved) << name;
    EXPECT_EQ(answer.text, "no active media session") << name;
  }
}

TEST_F(MediaCommands, NowPlayingTextAndArtReadOncePerTrack) {
  {
    std::lock_guard lock(sim->mutex);
    sim->art["file:///art.png"] = {"image/png", "\x89PNG"};
  }
  play("Song", "LP", 215.5);
  const std::string expected =
      R"({"title":"Song","artist":"A, B","duration_secs":215.5,"album":"LP","app":"player",)"
      R"("playing":true,"thumb":"data:image/png;base64,iVBORw==","art_unchanged":false})";
  EXPECT_EQ(call_now(context, "get_now_playing").text, expected);
  // The repeated call gives the same text, thumbnail included, without a second read.
  EXPECT_EQ(call_now(context, "get_now_playing").text, expected);
  EXPECT_EQ(art_reads, 1);
  play("Song", "Other LP", 215.5);  // the album alone makes a new track
  (void)call_now(context, "get_now_playing");
  EXPECT_EQ(art_reads, 2);
}

TEST_F(MediaCommands, DurationsOutsideTheRangeReadZeroAndUnreadableArtIsTriedEightTimes) {
  // No length, the limits 1.0 and 7200.0 themselves, and a huge value all read as 0.0.
  for (std::optional<double> length : {std::optional<double>{}, std::optional<double>{1.0},
                                       std::optional<double>{7200.0}, std::optional<double>{1e30}}) {
    play("Song", "LP", length);
    const auto text = call_now(context, "get_now_playing").text;
    EXPECT_NE(text.find(R"("duration_secs":0.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("thumb":null)"), std::string::npos) << text;
  }
  for (int i = 0; i < 20; ++i) (void)call_now(context, "get_now_playing");
  // No art was registered, so each read fails. The 24 calls make only 8 attempts in total, and
  // changing just the length did not restart the count.
  EXPECT_EQ(art_reads, 8);
}

TEST_F(MediaCommands, TransportReachesThePlayerOrSaysWhyNot) {
  play("Song", "LP", 1.5);
  EXPECT_EQ(call_now(context, "media_previous").text, "null");
  EXPECT_EQ(sim->previouses.load(), 1);
  // With a failure text set, the answer is that text behind the name of the action that failed.
  sim->fail_text = "org.freedesktop.DBus.Error.NoReply: no answer";
  EXPECT_EQ(call_now(context, "media_previous").text,
            "skip previous failed: org.freedesktop.DBus.Error.NoReply: no answer");
}

}  // namespace
}  // namespace ondara
