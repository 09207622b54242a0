#include "util/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace ondara {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the scope of one case.
struct EnvOverride {
  std::string name;
  std::optional<std::string> saved;
  EnvOverride(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) saved = v;
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvOverride() {
    if (saved)
      setenv(name.c_str(), saved->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = make_private_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error_text();
    root = *dir;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(Paths, FoldersFollowTheBaseDirectoryVariables) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;  // relative to root when not starting with '/'
    Result<fs::path> (*get)();
    fs::path expected;  // relative to root
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", "data", app_data_dir, "data/com.velko.nelto"},
      {"XDG_DATA_HOME", std::nullopt, app_data_dir, "home/.local/share/com.velko.nelto"},
      {"XDG_DATA_HOME", "", app_data_dir, "home/.local/share/com.velko.nelto"},
      {"XDG_DATA_HOME", "!relative/data", app_data_dir, "home/.local/share/com.velko.nelto"},
      {"XDG_STATE_HOME", "state/deeper", app_state_dir, "state/deeper/com.velko.nelto"},
      {"XDG_STATE_HOME", std::nullopt, app_state_dir, "home/.local/state/com.velko.nelto"},
  };
  EnvOverride home("HOME", (root / "home").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
    std::optional<std::string> value = c.value;
    if (value && !value->empty()) {
      if ((*value)[0] == '!')
        value = value->substr(1);
      else
        value = (root / *value).string();
    }
    EnvOverride env(c.variable, value);
    auto dir = c.get();
    ASSERT_TRUE(dir.ok()) << dir.error_text();
    EXPECT_EQ(*dir, root / c.expected);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(mode_of(*dir), 0700u);
    // Asking again finds the folder that is already there.
    auto again = c.get();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *dir);
  }
}

TEST_F(Paths, AFileInTheWayIsAnError) {
  std::ofstream(root / "com.velko.nelto") << "not a folder";
  EnvOverride env("XDG_DATA_HOME", root.string());
  auto dir = app_data_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error_text().find((root / "com.velko.nelto").string()), std::string::npos)
      << dir.error_text();
}

TEST_F(Paths, TemporaryFoldersArePrivateAndDistinct) {
  EnvOverride env("TMPDIR", root.string());
  auto a = make_private_temp_dir();
  auto b = make_private_temp_dir();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), root);
  EXPECT_EQ(mode_of(*a), 0700u);
  EXPECT_TRUE(fs::is_empty(*a));
}

}  // namespace
}  // namespace ondara
