/*
 * Tests the tray menu's order and labels, and how a profile name is read from an item id.
 */
#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

TEST(TrayMenu, ItemsInOrderWithTheirLabels) {
  std::string layout;
  // An entry with an empty id is a separator and is written as "---".
  for (const auto& e : tray_menu_entries()) layout += (e.id.empty() ? "---" : e.id + "=" + e.label) + "|";
  EXPECT_EQ(layout,
            "show=Open Ondara|mini=Mini player|---|pause=Pause audio|---|"
            "profile:browser=Profile: Browser|profile:music=Profile: Music|"
            "profile:gaming=Profile: Gaming|---|quit=Quit Ondara|");
}

// Only prefixes at the front go, and case counts. A bare "profile:" gives an empty name, not a
// missing one.
TEST(TrayMenu, ProfileNameStripsEveryLeadingPrefix) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"profile:music", "music"},
      {"profile:", ""},
      {"profile:profile:x", "x"},
      {"profile:a:profile:", "a:profile:"},
      {"profile", std::nullopt},
      {"pause", std::nullopt},
      {"Profile:music", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(tray_profile_name(id), expected) << id;
}

}  // namespace
}  // namespace ondara
