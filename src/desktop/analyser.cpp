/*
 * Feeds the pages' level meters from a periodic thread. Each tick copies the levels, asks for the
 * state of both windows and, if either can show the meters, writes the copy as JSON and emits it.
 * The thread's closure owns the app and engine handles, so they last as long as it does.
 */
#include "desktop/analyser.h"

#include <chrono>
#include <mutex>

#include "audio/engine/level_snapshot.h"

namespace ondara {
namespace {

// About 15 ticks a second.
constexpr auto kTick = std::chrono::milliseconds(66);

}  // namespace

bool levels_visible(const AppHandle& app) {
  bool main_active = false;
  Result<std::optional<WindowFlags>> main = app.query_window("main");
  if (!main) {
    main_active = true;  // nothing known about it: treat it as shown and focused
  } else if (main->has_value()) {
    // An answer without flags, unlike a failed query, leaves main_active false.
    const WindowFlags& f = **main;
    main_active = f.visible && !f.minimized && f.focused;
  }
  bool mini_active = false;
  Result<std::optional<WindowFlags>> mini = app.query_window("mini");
  if (mini && mini->has_value()) {
    // Focus is not required here, so the mini window keeps its meters moving while another program
    // has the focus.
    mini_active = (*mini)->visible && !(*mini)->minimized;
  }
  return main_active || mini_active;
}

bool analyser_tick(const AppHandle& app, EngineShared& engine) {
  AudioLevels levels;
  {
    // The lock covers only the copy; the window queries and the JSON writing must not hold up
    // other users of the engine mutex.
    std::lock_guard<std::mutex> lock(engine.mutex);
    levels = engine.state.levels;
  }
  if (!levels_visible(app)) return false;
  JsonOut out;
  write_level_snapshot(levels, out);
  return app.emit(kAudioLevelsEvent, out.text).ok();
}

Result<PeriodicThread> start_analyser_thread(AppHandle app, EngineHandle engine) {
  return start_periodic_thread(
      "ondara-analyser", kTick, nullptr,
      [app = std::move(app), engine = std::move(engine)] { (void)analyser_tick(app, *engine); });
}

}  // namespace ondara
