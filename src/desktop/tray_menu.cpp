/*
 * Supplies the fixed tray entries, with the pause item listed under its processing label, and
 * reads profile names out of item ids.
 */
#include "desktop/tray_menu.h"

namespace ondara {

const std::vector<TrayMenuEntry>& tray_menu_entries() {
  static const std::vector<TrayMenuEntry> entries = {
      {"show", "Open Ondara"},
      {"mini", "Mini player"},
      {"", ""},
      {"pause", kPauseLabel},
      {"", ""},
      {"profile:browser", "Profile: Browser"},
      {"profile:music", "Profile: Music"},
      {"profile:gaming", "Profile: Gaming"},
      {"", ""},
      {"quit", "Quit Ondara"},
  };
  return entries;
}

// "profile:profile:music" gives "music", and a bare "profile:" gives an empty name, not nullopt.
std::optional<std::string> tray_profile_name(std::string_view id) {
  constexpr std::string_view kPrefix = "profile:";
  if (id.size() < kPrefix.size() || id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  while (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
  return std::string(id);
}

}  // namespace ondara
