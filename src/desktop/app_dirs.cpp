/*
 * Works out the autostart and runtime folders from the environment and prepares a folder that only
 * this user can write to. The path functions create nothing; a caller that needs the folder passes
 * its path to ensure_private_dir.
 */
#include "desktop/app_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ondara {
namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // A HOME that is set but empty counts as unset; otherwise the paths built on it would be
  // relative.
  if (home && *home) return home;
  return "/tmp";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return home_dir() / fallback_under_home;
}

}  // namespace

std::filesystem::path autostart_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart"; }

std::filesystem::path app_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value && value[0] == '/') return std::filesystem::path(value) / kAppFolderName;
  // The user id keeps users apart in the shared temporary folder: for user 1000 the name ends in
  // "-1000".
  return std::filesystem::temp_directory_path() /
         (std::string(kAppFolderName) + "-" + std::to_string(getuid()));
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is not checked, because mkdir below then fails too and supplies the message.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // An existing entry is no failure yet; the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused just as a plain file
  // is.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error(dir.string() + " is not a folder");
  }
  // 0022 holds the write bits of group and others: mode 0755 passes, 0775 does not.
  if (st.st_uid != getuid() || (st.st_mode & 0022) != 0) {
    return make_error(dir.string() + " is not private to this user");
  }
  return {};
}

}  // namespace ondara
