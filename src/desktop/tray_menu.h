#pragma once
// The tray menu's items and what a profile item sends to the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondara {

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string label;
};

inline constexpr const char* kPauseLabel = "Pause audio";
inline constexpr const char* kResumeLabel = "Resume audio";

// Top to bottom, separators included.
const std::vector<TrayMenuEntry>& tray_menu_entries();

// The profile name a "profile:..." item sends as "tray-profile": the id with
// every leading "profile:" stripped. nullopt for any other id.
std::optional<std::string> tray_profile_name(std::string_view id);

}  // namespace ondara
