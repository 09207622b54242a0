#pragma once
// What every exit request hands back before the program ends: capture stops
// (the sound server's streams of other applications go back where they
// were), then any application still left on a private sink goes back too,
// counted on standard error.
#include "audio/engine/audio_engine.h"

namespace ondara {

// Event-loop thread, at each exit request; never fails, so the exit always
// goes on.
void hand_back_at_exit(AudioEngine& engine);

}  // namespace ondara
