/*
 * Tests the translation of shortcuts as the page writes them into GTK accelerator strings.
 */
#include "desktop/shortcut_accelerator.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

// Letters become lower case and some keys change their name, as PageUp does to Page_Up. A key
// without modifiers is accepted.
TEST(ShortcutAccelerator, PageNamesBecomeGtkAccelerators) {
  const std::pair<const char*, const char*> cases[] = {
      {"CommandOrControl+Shift+A", "<Control><Shift>a"},
      {"CommandOrControl+Shift+M", "<Control><Shift>m"},
      {"Ctrl+Alt+F5", "<Control><Alt>F5"},
      {"Super+Space", "<Super>space"},
      {"Shift+PageUp", "<Shift>Page_Up"},
      {"7", "7"},
  };
  for (const auto& [shortcut, accel] : cases) {
    Result<std::string> got = shortcut_to_accelerator(shortcut);
    ASSERT_TRUE(got.ok()) << shortcut << ": " << got.error_text();
    EXPECT_EQ(*got, accel);
  }
}

// An empty part, an unknown modifier or an unknown key fails the whole shortcut.
TEST(ShortcutAccelerator, RejectsMalformedShortcuts) {
  for (const char* bad : {"", "Ctrl+", "+A", "Hyper+A", "Ctrl+F99", "Ctrl+Shift+Plus", "Ctrl++"}) {
    EXPECT_FALSE(shortcut_to_accelerator(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace ondara
