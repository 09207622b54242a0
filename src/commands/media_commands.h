#pragma once
// Commands about the system media session: what plays now and the current
// player's transport.
#include "commands/command_call.h"

namespace ondara::commands {

// The NowPlaying object, or null when nothing plays (never a rejection).
CommandAnswer get_now_playing(CommandCall& call);
CommandAnswer media_play_pause(CommandCall& call);
CommandAnswer media_next(CommandCall& call);
CommandAnswer media_previous(CommandCall& call);

}  // namespace ondara::commands
