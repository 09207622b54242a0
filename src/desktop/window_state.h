#pragma once
// Saved window geometry and state, kept in ".window-state.json" in the
// application data folder, one record per window label.
#include <filesystem>
#include <map>
#include <string>

#include "util/result.h"

namespace ondara {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct SavedWindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStateMap = std::map<std::string, SavedWindowState>;

std::string window_state_to_json(const WindowStateMap& states);
// Records that are not objects, or fields of the wrong type, are skipped; a
// text that is not JSON is an error.
Result<WindowStateMap> window_state_from_json(const std::string& text);

// A missing or unreadable file reads as no saved state.
WindowStateMap load_window_state(const std::filesystem::path& dir);
Result<void> save_window_state(const std::filesystem::path& dir, const WindowStateMap& states);

}  // namespace ondara
