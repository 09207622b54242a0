#pragma once
// The tray's pause item: starting capture again, the processing toggle and
// the item's label, which follows the engine's mode.
#include "audio/engine/audio_engine.h"
#include "commands/app_handle.h"

namespace ondara {

// Starts capture; true when it runs. Per-application capture where the
// server allows it (a failed start is logged to the driverless log and opens
// no input instead), else device passthrough.
bool start_capture(AudioEngine& engine);

// "Pause audio" while processing, else "Resume audio"; posted to the event
// loop without waiting.
void refresh_pause_item(const AppHandle& app, AudioEngine& engine);

// Pause while processing, else start capture; then relabel. Blocks on the
// sound server: run it off the event-loop thread.
void toggle_processing(const AppHandle& app, AudioEngine& engine);

}  // namespace ondara
