/*
 * Reads parent links and executable paths from /proc. read_process_table visits every numeric
 * directory, while read_process_ancestors follows a single chain; both get their links from
 * read_parent, which has parent_from_stat pick the field out of the text. chain_from holds the
 * stopping rules for walks over live processes and over a stored table alike. A process that
 * cannot be read is left out rather than reported.
 */
#include "platform/capture/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ondara::platform {

namespace {

// The entire text must be digits that fit 32 bits: "12" gives 12, while "", "12a", "-1" and
// "4294967296" give none.
std::optional<uint32_t> whole_number(std::string_view text) {
  uint32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> parent_from_stat(const std::string& stat) {
  // The process name may itself hold spaces and parentheses, so fields are counted from the last
  // ')': "42 (a) b) S 7 1" gives 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // ") S PPID ..."
  size_t pos = close + 1;
  auto skip_space = [&] {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
  };
  skip_space();
  while (pos < stat.size() && stat[pos] != ' ') ++pos;  // state
  skip_space();
  size_t end = pos;
  while (end < stat.size() && stat[end] != ' ') ++end;
  // A text cut short leaves an empty field here, which whole_number refuses.
  return whole_number(std::string_view(stat).substr(pos, end - pos));
}

namespace {

std::optional<uint32_t> read_parent(uint32_t pid) {
  // A process may end between the open and the read, which then fails
  // (ESRCH): its parent is unknown. (A stream iterator would throw there, and
  // end the program.)
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One read is enough, as the parent stands near the start of the text.
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return parent_from_stat(std::string(buffer, static_cast<size_t>(n)));
}

// Up from `pid` through `parent_of`, at most 33 entries, ending at a loop or
// an unknown parent.
template <typename ParentOf>
ProcessSnapshot chain_from(uint32_t pid, ParentOf parent_of) {
  ProcessSnapshot chain;
  // With parents 40→12→1→0 the chain gets entries for 40, 12 and 1, then stops as 0 has no parent.
  // A loop 5→7→5 stops once 5 is found again.
  for (int step = 0; step <= 32 && !chain.count(pid); ++step) {
    const std::optional<uint32_t> parent = parent_of(pid);
    if (!parent) break;
    chain[pid] = *parent;
    pid = *parent;
  }
  return chain;
}

}  // namespace

ProcessSnapshot ancestors_in(const ProcessSnapshot& table, uint32_t pid) {
  return chain_from(pid, [&](uint32_t p) -> std::optional<uint32_t> {
    auto it = table.find(p);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

ProcessSnapshot read_process_ancestors(uint32_t pid) {
  return chain_from(pid, [](uint32_t p) { return p == 0 ? std::nullopt : read_parent(p); });
}

ProcessSnapshot read_process_table() {
  ProcessSnapshot table;
  DIR* dir = opendir("/proc");
  if (!dir) return table;
  while (const dirent* entry = readdir(dir)) {
    // Skips entries that are not processes, such as "self".
    auto pid = whole_number(entry->d_name);
    if (!pid) continue;
    if (auto parent = read_parent(*pid)) table[*pid] = *parent;
  }
  closedir(dir);
  return table;
}

std::optional<std::string> read_process_image_path(uint32_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
  // may be incomplete and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix once the running file has been unlinked, for example when replaced by
  // an update; removing it keeps the path comparable.
  if (path.size() >= kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return path;
}

}  // namespace ondara::platform
