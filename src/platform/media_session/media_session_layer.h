#pragma once
// The system media session: the media players that publish what they play
// and take transport commands, one of them the current one. A plain struct of
// closures with two makers: MPRIS over the session bus
// (mpris_media_session.h) and an in-memory simulation that tests drive
// (simulated_media_session.h). Every closure is safe from any thread and
// blocks its caller until the platform answers (each bus call is limited), so
// commands run them on the blocking pool.
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace ondara::platform {

// What the current player reports. Texts are valid UTF-8 of at most
// kMediaTextLimit bytes each (longer ones are cut at a character boundary).
struct MediaSession {
  std::string title;   // empty when not reported
  std::string artist;  // the artists joined with ", "; empty when not reported
  std::string album;   // empty when not reported
  // The player's track length in seconds; none when missing, not a number or
  // not above zero. Very large values pass as they are.
  std::optional<double> length_secs;
  std::string app;  // the player's desktop entry, else its bus-name suffix
  bool playing = false;
  // Where the cover art lies as the player gave it (read_art reads it);
  // empty when none.
  std::string art_url;
};

inline constexpr size_t kMediaTextLimit = 4096;

// Cover art read from a local file.
struct MediaArt {
  std::string content_type;  // "image/png", "image/jpeg", "image/gif" or "image/webp"
  std::string bytes;         // 1 to kMediaArtLimit bytes
};

inline constexpr size_t kMediaArtLimit = 1'500'000;

struct MediaSessionLayer {
  // The current player and what it plays. Errors: "media session manager:
  // {}" when the session bus cannot be reached, "no active media session"
  // when no player is there or it cannot be asked.
  std::function<Result<MediaSession>()> current_session;
  // The art behind a MediaSession::art_url; none unless it is a file:// URL
  // naming a regular file (not a symlink) of 1 to kMediaArtLimit bytes whose
  // contents are a PNG, JPEG, GIF or WebP image.
  std::function<std::optional<MediaArt>(const std::string& art_url)> read_art;
  // Transport commands to the current player. Errors: those of
  // current_session unchanged, else "toggle failed: {}", "skip next failed:
  // {}" and "skip previous failed: {}". A player that ignores the request
  // still counts as success.
  std::function<Result<void>()> play_pause;
  std::function<Result<void>()> next;
  std::function<Result<void>()> previous;
};

}  // namespace ondara::platform
