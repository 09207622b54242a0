/*
 * Checks the desktop entry that starts the program at login. desktop_exec_line and
 * parse_desktop_exec are tested as a pair, one quoting arguments into an Exec value and the other
 * reading them back. The file functions build on that format: enabling writes ondara.desktop into
 * the given directory, disabling removes it, and repairing replaces an Exec line that no longer
 * leads to the current executable. The file tests work in a temporary directory.
 */
#include "desktop/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

using testing_support::TempDir;

// Binary mode keeps line ends as they are, so entries can be compared byte for byte.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// What matters is the round trip, not the exact quoting: spaces, quotes, shell characters, percent
// signs and control characters must come back unchanged. A newline has to be escaped, as a raw one
// would cut the entry's line in two.
TEST(AutostartExec, AnyPathReadsBackAsTheSameArgument) {
  const char* paths[] = {
      "/usr/bin/ondara",
      "/home/a b/My Apps/ondara",
      "/opt/\"quoted\"/ondara",
      "/opt/$HOME/`id`/ondara",
      "/opt/back\\slash/ondara",
      "/opt/100%/ondara %f",
      "/opt/new\nline/tab\there",
      "/opt/semi;colon&amp|pipe'single'",
  };
  for (const char* path : paths) {
    std::string line = desktop_exec_line({path, "--minimized"});
    Result<std::vector<std::string>> args = parse_desktop_exec(line);
    ASSERT_TRUE(args.ok()) << line << ": " << args.error_text();
    EXPECT_EQ(*args, (std::vector<std::string>{path, "--minimized"})) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "an entry value is one line";
  }
}

TEST(AutostartExec, EscapesFollowTheDesktopEntryRules) {
  // Inside quotes '"', '`', '$' and '\' take a backslash, '%' doubles; then
  // every backslash is doubled again as a string value.
  EXPECT_EQ(desktop_exec_line({"/a b/x", "--minimized"}), "\"/a b/x\" \"--minimized\"");
  // The dollar sign first becomes \$, and doubling that backslash leaves two in the file.
  EXPECT_EQ(desktop_exec_line({"/a$b"}), "\"/a\\\\$b\"");
  // One backslash becomes two inside the quotes and four in the file.
  EXPECT_EQ(desktop_exec_line({"/a\\b"}), "\"/a\\\\\\\\b\"");
  EXPECT_EQ(desktop_exec_line({"/100%"}), "\"/100%%\"");
}

// Runs of spaces separate arguments once, a field code such as %U is dropped, and %% is read as
// one percent sign. The broken lines have an unclosed quote, a backslash before a character that
// takes none, and a backslash with nothing after it.
TEST(AutostartExec, ParsesHandWrittenLinesAndRejectsBrokenOnes) {
  const std::pair<const char*, std::vector<std::string>> good[] = {
      {"/usr/bin/ondara --minimized", {"/usr/bin/ondara", "--minimized"}},
      {"env  A=1   /usr/bin/ondara %U", {"env", "A=1", "/usr/bin/ondara"}},
      {"\"/a b/ondara\"", {"/a b/ondara"}},
      {"/usr/bin/ondara 100%%", {"/usr/bin/ondara", "100%"}},
  };
  for (const auto& [line, expected] : good) {
    Result<std::vector<std::string>> args = parse_desktop_exec(line);
    ASSERT_TRUE(args.ok()) << line;
    EXPECT_EQ(*args, expected) << line;
  }
  for (const char* bad : {"\"/a b/ondara", "\"/a\\qb\"", "/usr/bin/ondara\\"}) {
    EXPECT_FALSE(parse_desktop_exec(bad).ok()) << bad;
  }
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  const auto autostart = dir.path / "autostart";
  EXPECT_FALSE(autostart_enabled(autostart));
  // The directory does not exist yet, so enabling has to create it along with the entry.
  ASSERT_TRUE(enable_autostart(autostart, "/opt/ondara/ondara").ok());
  EXPECT_TRUE(autostart_enabled(autostart));
  EXPECT_EQ(read(autostart / "ondara.desktop"),
            "[Desktop Entry]\nType=Application\nName=Ondara\n"
            "Exec=\"/opt/ondara/ondara\" \"--minimized\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(disable_autostart(autostart).ok());
  EXPECT_FALSE(autostart_enabled(autostart));
  EXPECT_TRUE(disable_autostart(autostart).ok()) << "switching off twice is not an error";
}

// An entry is current when one argument of its Exec line equals the executable path exactly,
// letter case included; its position and the other arguments do not matter. A missing or
// unreadable Exec key counts as stale, but a file without a [Desktop Entry] group is left alone.
TEST(Autostart, RepairRewritesOnlyAStaleExistingEntry) {
  const std::string exe = "/home/me/new place/ondara";
  struct Case {
    const char* name;
    const char* entry;  // nullptr: no entry
    bool rewritten;
  } cases[] = {
      {"no entry", nullptr, false},
      {"points here", "[Desktop Entry]\nName=Ondara\nExec=\"/home/me/new place/ondara\" --minimized\n", false},
      {"points here among other arguments",
       "[Desktop Entry]\nExec=env X=1 \"/home/me/new place/ondara\" --foo\nName=Ondara\n", false},
      {"old path", "[Desktop Entry]\nName=Ondara\nExec=\"/old/ondara\" --minimized\nIcon=x\n", true},
      {"letter case differs", "[Desktop Entry]\nExec=\"/home/me/New place/ondara\" --minimized\n", true},
      {"broken quoting", "[Desktop Entry]\nExec=\"/home/me/new place/ondara --minimized\n", true},
      {"no Exec key", "[Desktop Entry]\nName=Ondara\n", true},
      {"not a desktop entry", "[Something Else]\nExec=/old/ondara\n", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto entry = dir.path / "ondara.desktop";
    if (c.entry) write(entry, c.entry);
    EXPECT_EQ(repair_autostart(dir.path, exe), c.rewritten) << c.name;
    // Disabling removes the entry, so repair must not create one, or autostart would switch itself
    // on again.
    if (!c.entry) {
      EXPECT_FALSE(std::filesystem::exists(entry)) << c.name;
      continue;
    }
    std::string after = read(entry);
    // A current entry stays as it is, even where its quoting differs from what enabling would
    // write.
    if (!c.rewritten) {
      EXPECT_EQ(after, c.entry) << c.name;
      continue;
    }
    // The whole Exec line is replaced, so the arguments are quoted anew and end the line.
    EXPECT_NE(after.find("Exec=\"/home/me/new place/ondara\" \"--minimized\"\n"), std::string::npos)
        << c.name << ":\n" << after;
    EXPECT_EQ(after.find("/old/ondara"), std::string::npos) << c.name;
    EXPECT_EQ(after.find("New place"), std::string::npos) << c.name;
    if (std::string(c.entry).find("Icon=x") != std::string::npos) {
      EXPECT_NE(after.find("Icon=x\n"), std::string::npos) << "other keys are kept";
    }
  }
}

}  // namespace
}  // namespace ondara
