#pragma once
// The media session over MPRIS: every org.mpris.MediaPlayer2.* name on the
// session bus is a player.
#include <chrono>
#include <string>

#include "platform/media_session/media_session_layer.h"

namespace ondara::platform {

struct MprisOptions {
  // The bus to use; empty: the user's session bus (sd_bus_open_user).
  std::string bus_address;
  // The limit on each bus call.
  std::chrono::milliseconds call_timeout{2000};
};

MediaSessionLayer make_mpris_media_session(MprisOptions options = {});

}  // namespace ondara::platform
