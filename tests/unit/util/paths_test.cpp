/*
 * Exercises the folder functions against real directories below a fresh private root, steering
 * them through environment variables that are restored after each case. The first tests cover how
 * a base directory is chosen, the 0700 mode and a file blocking the path. The last one forks child
 * processes that each own a run folder, kills them at chosen moments and checks that
 * remove_abandoned_run_dirs deletes just the folders whose process has died.
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer from getenv.
    if (const char* v = std::getenv(name.c_str())) saved = v;
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvOverride() {
    // A variable that was unset before is unset again, which differs from leaving it empty.
    if (saved)
      setenv(name.c_str(), saved->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits, so a private directory compares as 0700 and not 040700.
  // Setuid, setgid and sticky bits are kept and would show up as a difference.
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
  // Nothing creates "home" under root, so the fallback cases also need the missing parent folders
  // to be made.
  EnvOverride home("HOME", (root / "home").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
    std::optional<std::string> value = c.value;
    if (value && !value->empty()) {
      // A leading '!' passes the rest on unchanged: "!relative/data" sets the relative path
      // relative/data, for which the folder under HOME is expected. Other non-empty values are
      // placed below root, so "data" becomes root/data.
      if ((*value)[0] == '!')
        value = value->substr(1);
      else
        value = (root / *value).string();
    }
    // Scoped to one pass of the loop, so each case starts from the original environment.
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
  // The temporary stream closes at the end of this statement, leaving a plain file exactly where
  // the folder would go.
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

// A run's folder made in a child that is then killed (SIGKILL: no exit of
// its own), beside what must stay: this run's own folder, one whose run is
// alive in another process, look-alike names, a link, a folder with no lock
// file. A later start removes only the dead run's.
TEST_F(Paths, AStartRemovesOnlyTheFoldersOfRunsThatDied) {
  EnvOverride env("TMPDIR", root.string());
  // Returns the folder's path and the child's pid. The child sends the path through the pipe once
  // the folder exists and then pauses, so the parent's read also serves as the signal that the
  // folder is ready.
  auto made_in_child = [](bool then_die) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      auto dir = make_run_temp_dir();
      // If the folder could not be made, only the terminating zero is sent; the parent then reads
      // 1 byte and its "more than 1" check fails.
      const std::string path = dir ? dir->string() : "";
      (void)!::write(fds[1], path.c_str(), path.size() + 1);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096] = {};
    EXPECT_GT(::read(fds[0], buf, sizeof buf), 1);
    ::close(fds[0]);
    // Waiting for the killed child ensures that the process is gone before the caller goes on.
    if (then_die) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    return std::pair{fs::path(buf), child};
  };
  const auto [dead, dead_pid] = made_in_child(true);
  const auto [alive, alive_pid] = made_in_child(false);
  // Made after both forks, so neither child inherits a descriptor opened for it.
  auto own = make_run_temp_dir();
  ASSERT_TRUE(own.ok()) << own.error_text();
  std::ofstream(*own / "ondara-icon.svg") << "<svg/>";
  // Look-alikes: each holds a lock file no process holds.
  const fs::path unlocked = root / "ondara-nolock";
  fs::create_directory(unlocked);
  for (const char* name : {"ondara-session-abc123", "ondara-abc12", "ondara-abc12_", "other-abcdef"}) {
    fs::create_directory(root / name);
    // Creates an empty lock file that is closed at once, so neither a missing nor a held lock can
    // be what spares these folders.
    std::ofstream(root / name / ".run-lock");
  }
  fs::create_directory_symlink(dead, root / "ondara-linked");
  std::ofstream(root / "ondara-afile");
  fs::path foreign;
  // Only root can give a folder away with chown; for other users foreign stays empty and its check
  // is skipped.
  if (::geteuid() == 0) {  // another user's folder, lock file and all
    foreign = root / "ondara-theirs";
    fs::create_directory(foreign);
    std::ofstream(foreign / ".run-lock");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(remove_abandoned_run_dirs(), 1u);
  EXPECT_FALSE(fs::exists(dead));
  for (const fs::path& kept : {alive, *own, unlocked, root / "ondara-session-abc123",
                               root / "ondara-abc12", root / "ondara-abc12_", root / "other-abcdef",
                               root / "ondara-afile"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // The link's target has just been removed, so fs::exists would follow it and answer false;
  // is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(root / "ondara-linked"));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(foreign));
  }
  EXPECT_TRUE(fs::exists(*own / "ondara-icon.svg"));

  ::kill(alive_pid, SIGKILL);  // now that run is gone too
  ::waitpid(alive_pid, nullptr, 0);
  EXPECT_EQ(remove_abandoned_run_dirs(), 1u);
  EXPECT_FALSE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(*own));
  (void)dead_pid;
}

}  // namespace
}  // namespace ondara
