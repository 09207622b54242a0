/*
 * Checks that saved window placement survives a trip through its JSON file and that bad input
 * degrades to less data, not to a failure. Two named records go through save and load in a
 * temporary directory, missing and cut-off files are loaded, and JSON text is parsed directly to
 * see how unusable fields are treated.
 */
#include "desktop/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

using testing_support::TempDir;

bool same(const SavedWindowState& a, const SavedWindowState& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.maximized == b.maximized && a.visible == b.visible && a.decorated == b.decorated &&
         a.fullscreen == b.fullscreen;
}

TEST(WindowState, SurvivesASaveAndLoadThroughTheFile) {
  TempDir dir;
  WindowStateMap states;
  // The two records hold opposite values in all four flags, so a flag that is lost and comes back
  // as its default fails in one of them.
  states["main"] = {-40, 25, 1024, 700, true, false, true, false};
  states["mini"] = {900, 10, 400, 56, false, true, false, true};
  ASSERT_TRUE(save_window_state(dir.path, states).ok());
  EXPECT_TRUE(std::filesystem::exists(dir.path / ".window-state.json"));
  WindowStateMap loaded = load_window_state(dir.path);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(same(loaded["main"], states["main"]));
  EXPECT_TRUE(same(loaded["mini"], states["mini"]));
}

TEST(WindowState, DamagedOrMissingFilesReadAsNothingSaved) {
  TempDir dir;
  EXPECT_TRUE(load_window_state(dir.path).empty());
  std::ofstream(dir.path / ".window-state.json") << "{\"main\": {\"x\": 1";
  EXPECT_TRUE(load_window_state(dir.path).empty());
  // Valid JSON with an array at the top is an error here.
  EXPECT_FALSE(window_state_from_json("[1,2]").ok());
}

TEST(WindowState, FieldsOfTheWrongTypeKeepTheirDefaults) {
  Result<WindowStateMap> states = window_state_from_json(
      R"({"main": {"x": "10", "y": 20, "width": 1e9, "height": 300.5, "maximized": 1,
                   "visible": false}, "mini": 7})");
  ASSERT_TRUE(states.ok());
  ASSERT_EQ(states->size(), 1u) << "a record that is not an object is skipped";
  const SavedWindowState& main = states->at("main");
  EXPECT_EQ(main.x, 0);
  EXPECT_EQ(main.y, 20);
  EXPECT_EQ(main.width, 0) << "out of range";
  EXPECT_EQ(main.height, 0) << "not an integer";
  EXPECT_FALSE(main.maximized);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorated);
}

}  // namespace
}  // namespace ondara
