/*
 * Checks when audio levels are sent to the windows and what the message looks like. A fake shell
 * holds a prepared answer for each window label and records emitted events. levels_visible turns
 * the answers for "main" and "mini" into one decision, and analyser_tick emits a snapshot of the
 * engine's levels only when that decision is yes.
 */
#include "desktop/analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace ondara {
namespace {

using Answer = Result<std::optional<WindowFlags>>;

// A missing window is a successful answer without flags, which the code under test must keep apart
// from a query that failed.
const Answer kAbsent = std::optional<WindowFlags>();
const Answer kFailed = make_error("the event loop did not answer");
Answer window(bool visible, bool minimized, bool focused) {
  return std::optional<WindowFlags>(WindowFlags{visible, minimized, focused});
}

// The handle's functions point back to this object, so it must outlive the handle. They look into
// `windows` on each query, so a test can change a window between two ticks.
struct FakeShell {
  std::map<std::string, Answer> windows;
  std::vector<std::pair<std::string, std::string>> events;

  AppHandle handle() {
    AppHandle app;
    app.query_window = [this](const std::string& label) -> Answer {
      auto it = windows.find(label);
      return it == windows.end() ? kAbsent : it->second;
    };
    app.emit = [this](const std::string& event, const std::string& payload) -> Result<void> {
      events.emplace_back(event, payload);
      return {};
    };
    return app;
  }
};

// The main window counts when it is visible, not minimised and focused; the mini window needs no
// focus. Failed queries differ: an unanswered main window counts as shown, an unanswered mini
// window does not.
TEST(Analyser, EmitsOnlyWhileAWindowCanShowTheMeters) {
  struct Case {
    const char* name;
    Answer main;
    Answer mini;
    bool visible;
  } cases[] = {
      {"main shown and focused", window(true, false, true), kAbsent, true},
      {"main hidden, no mini", window(false, false, true), kAbsent, false},
      {"main minimised, no mini", window(true, true, true), kAbsent, false},
      {"main without focus, no mini", window(true, false, false), kAbsent, false},
      {"main without focus, mini shown", window(true, false, false), window(true, false, false), true},
      {"main hidden, mini shown", window(false, false, false), window(true, false, false), true},
      {"main hidden, mini minimised", window(false, false, false), window(true, true, false), false},
      {"main unanswered", kFailed, kAbsent, true},
      {"main hidden, mini unanswered", window(false, false, false), kFailed, false},
      {"no windows", kAbsent, kAbsent, false},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.windows.insert_or_assign("main", c.main);
    shell.windows.insert_or_assign("mini", c.mini);
    EXPECT_EQ(levels_visible(shell.handle()), c.visible) << c.name;
  }
}

TEST(Analyser, TickEmitsTheSnapshotAsItsJson) {
  EngineHandle engine = make_engine_state();
  engine->state.levels.rms_l = 0.5f;
  // JSON has no NaN, so this level must come out as null and leave the rest of the message
  // readable.
  engine->state.levels.rms_r = std::nanf("");
  // Band 7 is the last one, which is why 0.25 is expected right before the closing bracket.
  engine->state.levels.bands[7] = 0.25f;
  FakeShell shell;
  shell.windows.insert_or_assign("main", window(true, false, true));
  ASSERT_TRUE(analyser_tick(shell.handle(), *engine));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "audio-levels");
  const std::string& json = shell.events[0].second;
  // rfind at position 0 tests for a prefix. 0.5 and 0.25 are exact in binary, so their text is
  // exact too.
  EXPECT_EQ(json.rfind("{\"rms_l\":0.5,\"rms_r\":null,\"bands\":[", 0), 0u) << json;
  EXPECT_NE(json.find(",0.25],\"proc_load\":"), std::string::npos) << json;

  shell.windows.insert_or_assign("main", window(false, false, false));
  EXPECT_FALSE(analyser_tick(shell.handle(), *engine));
  EXPECT_EQ(shell.events.size(), 1u);
}

}  // namespace
}  // namespace ondara
