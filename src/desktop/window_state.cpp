/*
 * Converts window records to and from JSON and stores them in one file. Saving reports write
 * errors, while loading turns a failed read or parse into an empty map, so a damaged file costs
 * the saved geometry but gives the caller no error. In a file that still parses, a bad record or
 * field is skipped and the others are kept.
 */
#include "desktop/window_state.h"

#include <nlohmann/json.hpp>

#include "desktop/atomic_file.h"

namespace ondara {
namespace {

// Leaves the field as it was when the key is missing or has another type, so the defaults of
// SavedWindowState remain: {"width": 800, "visible": "no"} sets width to 800 and visible stays
// true.
template <typename T>
void read_field(const nlohmann::json& object, const char* key, T& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) field = it->template get<bool>();
  } else {
    if (it->is_number_integer()) {
      auto value = it->template get<long long>();
      // The bounds keep the narrowing cast to int lossless.
      if (value >= -1000000 && value <= 1000000) field = static_cast<T>(value);
    }
  }
}

}  // namespace

std::string window_state_to_json(const WindowStateMap& states) {
  // Starting from an object makes an empty map "{}"; a null root would be rejected on reading.
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"x", s.x},
                   {"y", s.y},
                   {"width", s.width},
                   {"height", s.height},
                   {"maximized", s.maximized},
                   {"visible", s.visible},
                   {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  }
  // dump throws on a label that is not valid UTF-8.
  return root.dump(2) + "\n";
}

Result<WindowStateMap> window_state_from_json(const std::string& text) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return make_error("window state is not a JSON object");
  WindowStateMap states;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->is_object()) continue;
    SavedWindowState s;
    read_field(*it, "x", s.x);
    read_field(*it, "y", s.y);
    read_field(*it, "width", s.width);
    read_field(*it, "height", s.height);
    read_field(*it, "maximized", s.maximized);
    read_field(*it, "visible", s.visible);
    read_field(*it, "decorated", s.decorated);
    read_field(*it, "fullscreen", s.fullscreen);
    states[it.key()] = s;
  }
  return states;
}

WindowStateMap load_window_state(const std::filesystem::path& dir) {
  Result<std::string> text = read_whole_file(dir / kWindowStateFileName, 1 << 20);
  if (!text) return {};
  Result<WindowStateMap> states = window_state_from_json(*text);
  return states ? *states : WindowStateMap{};
}

Result<void> save_window_state(const std::filesystem::path& dir, const WindowStateMap& states) {
  return write_file_atomically(dir / kWindowStateFileName, window_state_to_json(states));
}

}  // namespace ondara
