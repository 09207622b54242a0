#pragma once
// The level analyser thread ("ondara-analyser"): every 66 ms it copies the
// engine's meter snapshot and, while a window can show it, emits it to the
// pages as "audio-levels". It computes nothing of its own.
#include "audio/engine/engine_state.h"
#include "commands/app_handle.h"
#include "desktop/periodic_thread.h"

namespace ondara {

inline constexpr const char* kAudioLevelsEvent = "audio-levels";

// Whether the meters can be seen now: the main window shown, not minimised
// and focused (an unanswered question about it counts as yes), or the mini
// window shown and not minimised (an unanswered question counts as no).
bool levels_visible(const AppHandle& app);

// One tick after the sleep: copy the snapshot under the engine mutex, then
// emit it when `levels_visible`. Returns whether it emitted.
bool analyser_tick(const AppHandle& app, EngineShared& engine);

// Starts the thread; it runs until the returned thread is stopped.
Result<PeriodicThread> start_analyser_thread(AppHandle app, EngineHandle engine);

}  // namespace ondara
