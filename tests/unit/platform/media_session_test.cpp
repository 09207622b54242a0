// The media session's pure parts: choosing the current player, reading cover
// art that players name, and tidying the texts they send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_session/media_art.h"
#include "platform/media_session/player_choice.h"
#include "platform/media_session/simulated_media_session.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace ondara::platform {
namespace {

namespace fs = std::filesystem;

TEST(PlayerChooser, PlayingThenLastChangedThenFirst) {
  // One chooser serves the whole test and remembers the statuses of the previous call, so the
  // calls below build on each other and must keep their order.
  PlayerChooser chooser;
  // The answer is an index into the list just passed, not a lasting id: the same player a is 0 in
  // one call and 1 in another.
  auto pick = [&](std::vector<PlayerStatus> players) { return chooser.choose(players); };
  EXPECT_EQ(pick({}), std::nullopt);
  // Nothing changed yet: the first.
  EXPECT_EQ(pick({{"a", "Paused"}, {"b", "Stopped"}}), 0u);
  // A playing one wins wherever it stands.
  EXPECT_EQ(pick({{"a", "Paused"}, {"b", "Playing"}}), 1u);
  // b stopped playing: it changed last.
  EXPECT_EQ(pick({{"a", "Paused"}, {"b", "Paused"}}), 1u);
  // Then a changed.
  EXPECT_EQ(pick({{"a", "Stopped"}, {"b", "Paused"}}), 0u);
  // A newcomer has not changed; a is still the latest.
  EXPECT_EQ(pick({{"c", "Paused"}, {"a", "Stopped"}, {"b", "Paused"}}), 1u);
  // A player that left and came back starts afresh: b's change is the latest.
  EXPECT_EQ(pick({{"b", "Paused"}}), 0u);
  // The call above lacked a, which erased its record, so its Stopped is not taken as a change. b
  // last changed when it went from Playing to Paused, and that still counts.
  EXPECT_EQ(pick({{"a", "Stopped"}, {"b", "Paused"}}), 1u);
}

TEST(MediaArt, FileUrlPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // The scheme ignores case, the host must be empty or localhost, and query and fragment are
  // dropped before decoding. %2e%2E becomes ".." and is not resolved. %00 is refused because a
  // zero byte would end the path early in system calls, and incomplete or non-hex escapes are
  // refused rather than kept as text.
  const Case cases[] = {
      {"file:///tmp/a.png", "/tmp/a.png"},
      {"FILE:///tmp/a.png", "/tmp/a.png"},
      {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
      {"file:///tmp/a.png?x=1#f", "/tmp/a.png"},
      {"file:///tmp/%2e%2E", "/tmp/.."},
      {"file:///tmp/a%00.png", std::nullopt},
      {"file:///tmp/a%zz", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file://otherhost/tmp/a.png", std::nullopt},
      {"file:tmp/a.png", std::nullopt},
      {"http://example.com/a.png", std::nullopt},
      {"/tmp/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

TEST(MediaArt, SniffsTheFourImageKinds) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // The s suffix keeps the zero bytes inside the RIFF headers; a plain literal would end after
  // "RIFF". WAVE shows that RIFF alone is not enough, the name at bytes 8 to 11 decides. The
  // three-byte PNG start checks input shorter than its signature.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\nrest"s, "image/png"},
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"GIF89a..."s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"root:x:0:0:root:/root:/bin/bash\n"s, std::nullopt},
      {"\x89PN"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_image_type(c.bytes), c.type) << c.bytes;
}

// Gives each test a fresh private directory, so files of one test cannot be seen by another.
class ArtFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    dir = *d;
  }
  // Also runs when SetUp failed; dir is then empty and nothing is removed.
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the URL is handed out. The name goes into the URL unescaped and must not contain characters
    // such as %, ? or #.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return "file://" + (dir / name).string();
  }
  fs::path dir;
};

TEST_F(ArtFiles, ReadsOnlySmallRegularImageFiles) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string png_url = write("cover.png", png);
  auto art = read_art_file(png_url);
  ASSERT_TRUE(art.has_value());
  EXPECT_EQ(art->content_type, "image/png");
  EXPECT_EQ(art->bytes, png);

  // Exactly the limit is accepted and one byte more is refused below. Both files begin with the
  // JPEG signature, so size is the only difference between them.
  std::string largest(kMediaArtLimit, 'x');
  largest.replace(0, 3, "\xff\xd8\xff");
  auto big = read_art_file(write("largest.jpg", largest));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->bytes.size(), kMediaArtLimit);

  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The target is the PNG accepted above, so a refusal can only come from the link itself.
  fs::create_symlink(dir / "cover.png", dir / "link.png");
  fs::create_directory(dir / "folder");
  const std::string refused[] = {
      write("too-large.jpg", largest + "x"),
      write("empty.png", ""),
      write("text.png", "not an image"),
      "file://" + (dir / "missing.png").string(),
      "file://" + (dir / "fifo").string(),
      "file://" + (dir / "link.png").string(),
      "file://" + (dir / "folder").string(),
      "file:///dev/zero",
      "file:///etc/shadow",
      "file:///proc/self/mem",
      "http://127.0.0.1:1/cover.png",
      png_url.substr(7),
  };
  for (const std::string& url : refused) EXPECT_FALSE(read_art_file(url).has_value()) << url;
}

TEST(MediaText, ValidAndAtMost4KiB) {
  using namespace std::string_literals;
  EXPECT_EQ(tidy_media_text("Song"), "Song");
  // The invalid byte becomes U+FFFD, three bytes long. The literal is split because "\xffb" would
  // be read as one longer hex escape.
  EXPECT_EQ(tidy_media_text("a\xff"
                            "b"s),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(tidy_media_text(std::string(1 << 20, 't')), std::string(kMediaTextLimit, 't'));
  // A two-byte character across the limit is left out whole.
  const std::string across = std::string(kMediaTextLimit - 1, 't') + "\xc3\xa9";
  // The input is one byte over the limit. Cutting exactly there would leave a lone 0xC3, so the
  // result ends one byte short of the limit.
  EXPECT_EQ(tidy_media_text(across), std::string(kMediaTextLimit - 1, 't'));
  // Replacement makes text longer: 5000 bad bytes at three bytes each would be 15000. The limit
  // therefore has to hold after the repair, not just before it. The second text ends in an
  // unfinished three-byte character.
  for (const std::string& s : {std::string(5000, '\xff'), across + "\xe2\x82"s}) {
    const std::string t = tidy_media_text(s);
    EXPECT_LE(t.size(), kMediaTextLimit);
    EXPECT_TRUE(valid_utf8(t));
  }
}

TEST(SimulatedMediaSession, TransportNeedsAPlayerAndCountsCalls) {
  auto state = std::make_shared<SimulatedMediaSession>();
  const MediaSessionLayer layer = make_simulated_media_session(state);
  auto none = layer.next();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error_text(), "no active media session");
  MediaSession song;
  song.title = "Song";
  // The layer was built before this assignment, so it has to consult the shared state at each
  // call.
  state->current = song;
  EXPECT_TRUE(layer.play_pause().ok());
  EXPECT_TRUE(layer.next().ok());
  EXPECT_EQ(layer.current_session()->title, "Song");
  state->fail_text = "gone";
  // The set text is not returned bare: the layer puts the name of the failed action in front.
  EXPECT_EQ(layer.previous().error_text(), "skip previous failed: gone");
  EXPECT_EQ(state->play_pauses.load(), 1);
  // Two calls to next were made, but the one without a session is not counted; nor is the failed
  // previous below.
  EXPECT_EQ(state->nexts.load(), 1);
  EXPECT_EQ(state->previouses.load(), 0);
}

}  // namespace
}  // namespace ondara::platform
