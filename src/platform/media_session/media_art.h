#pragma once
// Reading cover art that a player names by URL, and tidying the texts it
// sends. Players are outside input: an art URL may name any file, of any
// size or kind, and a title may be a megabyte long.
#include <optional>
#include <string>
#include <string_view>

#include "platform/media_session/media_session_layer.h"

namespace ondara::platform {

// The local path of a file:// URL ("file:///p" or "file://localhost/p",
// percent escapes decoded, any query or fragment dropped); none for other
// schemes, other hosts, bad escapes or an escaped NUL.
std::optional<std::string> file_url_path(std::string_view url);

// The image type of `bytes` by their signature: "image/png", "image/jpeg",
// "image/gif", "image/webp"; none for anything else.
std::optional<std::string> sniff_image_type(std::string_view bytes);

// The art behind `url` as MediaSessionLayer::read_art promises it. Never
// blocks on a FIFO or a device, never follows a final symlink.
std::optional<MediaArt> read_art_file(std::string_view url);

// A player's text made valid UTF-8 and cut to kMediaTextLimit bytes.
std::string tidy_media_text(std::string_view text);

}  // namespace ondara::platform
