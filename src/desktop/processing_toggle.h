#pragma once
// The tray's pause item: starting capture again, the processing toggle and
// the item's label, which follows the engine's mode.
#include "audio/engine/audio_engine.h"
#include "commands/app_handle.h"

namespace ondara {

// Starts capture: per-application capture when the server supports it
// (a running session is only made to play again), else device passthrough.
// True when it runs.
bool start_capture(AudioEngine& engine);

// "Pause audio" while processing, else "Resume audio"; posted to the event
// loop without waiting.
void refresh_pause_item(const AppHandle& app, AudioEngine& engine);

// Pause while processing, else start capture; then relabel. Blocks on the
// sound server: run it off the event-loop thread.
void toggle_processing(const AppHandle& app, AudioEngine& engine);

}  // namespace ondara
