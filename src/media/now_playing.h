#pragma once
// What the page shows as playing: the current media player's track as the
// NowPlaying record, with its cover art as a data URL read once per track
// (at most eight tries when it cannot be read).
#include <optional>
#include <string>

#include "platform/media_session/media_session_layer.h"

namespace ondara {

struct NowPlaying {
  std::string title, artist;
  float duration_secs = 0.0f;  // 0 unless strictly between 1 s and 2 h
  std::string album, app;
  bool playing = false;
  std::optional<std::string> thumb;  // "data:TYPE;base64,…"
};

// None when no player answers or it reports neither title nor artist.
std::optional<NowPlaying> get_now_playing_info(const platform::MediaSessionLayer& layer);
// The JSON object, keys in the page's order; art_unchanged is always false.
std::string now_playing_json(const NowPlaying& now);
// Forgets the cached track (tests).
void reset_now_playing_cache();

}  // namespace ondara
