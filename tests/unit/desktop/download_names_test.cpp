/*
 * Checks how a suggested download name becomes a path to write to. safe_download_name first
 * reduces the suggestion to a bare file name, and unique_download_path then finds one that is
 * still free in the target directory.
 */
#include "desktop/download_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace ondara {
namespace {

// Both kinds of slash separate folders, and control characters are removed. Where no usable name
// is left, as with "..", the result is "download".
TEST(DownloadNames, KeepsOnlyAPlainFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"personalization-2026-12-17.ondara", "personalization-2026-12-17.ondara"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(DownloadNames, NumbersANameThatIsTakenInsteadOfOverwriting) {
  testing_support::TempDir dir;
  // The existence check is passed in as a function; here it asks the real temporary directory.
  auto exists = [](const std::filesystem::path& p) { return std::filesystem::exists(p); };
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  const std::string name = "personalization-2026-12-17.ondara";
  EXPECT_EQ(unique_download_path(dir.path, name, exists), dir.path / name);
  touch(dir.path / name);
  // The number goes before the extension and counts up until a name is free.
  EXPECT_EQ(unique_download_path(dir.path, name, exists), dir.path / "personalization-2026-12-17 (1).ondara");
  touch(dir.path / "personalization-2026-12-17 (1).ondara");
  EXPECT_EQ(unique_download_path(dir.path, name, exists), dir.path / "personalization-2026-12-17 (2).ondara");
  touch(dir.path / "notes");
  EXPECT_EQ(unique_download_path(dir.path, "notes", exists), dir.path / "notes (1)");
  // A leading dot does not start an extension, so the number goes at the end.
  touch(dir.path / ".hidden");
  EXPECT_EQ(unique_download_path(dir.path, ".hidden", exists), dir.path / ".hidden (1)");
}

}  // namespace
}  // namespace ondara
