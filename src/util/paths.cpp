#include "util/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ondara {
namespace {

namespace fs = std::filesystem;

// Relative values are ignored, as the base directory rules require.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir);
  return make_error("cannot find the home folder (HOME is not set)");
}

// mkdir -p with mode 0700 for every folder it makes.
Result<void> make_dirs(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return make_error("cannot create folder " + partial.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return make_error("cannot create folder " + dir.string() + ": not a folder");
  return {};
}

Result<fs::path> app_dir(const char* env, const char* fallback_under_home) {
  fs::path base;
  if (auto b = absolute_env(env)) {
    base = *b;
  } else {
    auto home = home_dir();
    if (!home) return home.error();
    base = *home / fallback_under_home;
  }
  fs::path dir = base / kAppFolderName;
  if (auto made = make_dirs(dir); !made) return made.error();
  return dir;
}

}  // namespace

Result<fs::path> app_data_dir() { return app_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> app_state_dir() { return app_dir("XDG_STATE_HOME", ".local/state"); }

namespace {

fs::path temp_base() { return absolute_env("TMPDIR").value_or(fs::path("/tmp")); }

constexpr const char* kTempPrefix = "ondara-";
constexpr size_t kTempSuffixLength = 6;  // mkdtemp's
// Held locked by the run that made the directory for as long as it lives.
constexpr const char* kRunLockName = ".run-lock";

bool is_run_dir_name(const std::string& name) {
  if (name.size() != std::char_traits<char>::length(kTempPrefix) + kTempSuffixLength ||
      !name.starts_with(kTempPrefix))
    return false;
  for (size_t i = name.size() - kTempSuffixLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether `dir` is a directory this user made for a run that is gone; the
// lock, when taken, is held (through `fd`) until the caller closes it.
bool abandoned_run_dir(const fs::path& dir, int& fd) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  fd = ::open((dir / kRunLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat lock {};
  return ::fstat(fd, &lock) == 0 && S_ISREG(lock.st_mode) && lock.st_uid == ::geteuid() &&
         ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

Result<fs::path> make_private_temp_dir() {
  fs::path base = temp_base();
  std::string templ = (base / kTempPrefix).string() + std::string(kTempSuffixLength, 'X');
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    return make_error("cannot create a temporary folder in " + base.string() + ": " +
                      std::strerror(errno));
  return fs::path(buf.data());
}

Result<fs::path> make_run_temp_dir() {
  auto dir = make_private_temp_dir();
  if (!dir) return dir;
  // Locked under another name first, so that a sweep never finds the lock
  // file before it is held.
  const fs::path pending = *dir / ".run-lock-pending";
  const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The descriptor stays open until the process ends: the lock goes with it.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(pending.c_str(), (*dir / kRunLockName).c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove_all(*dir, ignored);
    return make_error("cannot mark the temporary folder " + dir->string() + ": " + reason);
  }
  return dir;
}

size_t remove_abandoned_run_dirs() {
  size_t removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp_base(), error)) {
    if (!is_run_dir_name(entry.path().filename().string())) continue;
    int fd = -1;
    if (abandoned_run_dir(entry.path(), fd)) {
      std::error_code ignored;
      removed += fs::remove_all(entry.path(), ignored) > 0;
    }
    if (fd >= 0) ::close(fd);
  }
  return removed;
}

}  // namespace ondara
