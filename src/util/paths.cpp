#include "util/paths.h"

#include <pwd.h>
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

Result<fs::path> make_private_temp_dir() {
  fs::path base = absolute_env("TMPDIR").value_or(fs::path("/tmp"));
  std::string templ = (base / "ondara-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    return make_error("cannot create a temporary folder in " + base.string() + ": " +
                      std::strerror(errno));
  return fs::path(buf.data());
}

}  // namespace ondara
