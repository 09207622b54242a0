// Temporary files that killed atomic writes left behind go at the next start;
// everything else in the folder stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "desktop/atomic_file.h"
#include "temp_dir.h"

namespace ondara {
namespace {

TEST(StaleTempFiles, OnlyInterruptedWritesAreRemoved) {
  testing_support::TempDir dir;
  namespace fs = std::filesystem;
  struct Entry {
    const char* name;
    bool stale;
  } entries[] = {
      {".window-state.json.tmp-a1B2c3", true},
      {"default-output.json.tmp-Zz9900", true},
      {".window-state.json.Q7wErT", true},  // the name earlier versions used
      {".window-state.json", false},
      {"listening-log.jsonl", false},
      {"listening-log.jsonl.1", false},
      {"notes.json.backup", false},      // not a file earlier versions wrote
      {"profile.tmp-abc", false},        // too short
      {"odd.tmp-ab$def", false},         // not mkstemp's letters
  };
  for (const Entry& e : entries) std::ofstream(dir.path / e.name) << "x";
  fs::create_directory(dir.path / "folder.tmp-abcdef");  // a folder is never touched
  fs::create_symlink("/etc/hostname", dir.path / "link.tmp-abcdef");

  // A write that completes leaves no temporary file of its own.
  ASSERT_TRUE(write_file_atomically(dir.path / "state.json", "{}").ok());
  EXPECT_EQ(remove_stale_temp_files(dir.path), 3u);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir.path / e.name), !e.stale) << e.name;
  EXPECT_TRUE(fs::is_directory(dir.path / "folder.tmp-abcdef"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.tmp-abcdef"));
  EXPECT_TRUE(fs::exists(dir.path / "state.json"));
  EXPECT_EQ(remove_stale_temp_files(dir.path / "missing"), 0u);
}

}  // namespace
}  // namespace ondara
