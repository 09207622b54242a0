/*
 * Reads files whole, replaces them through a temporary neighbour and clears away neighbours left
 * behind. A write fills the temporary file, syncs it if asked, closes it and renames it, so the
 * old file stays untouched until the last step. The cleanup knows these files by the suffix that
 * the write gives them, so the two patterns must change together.
 */
#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ondara {

Result<std::string> read_whole_file(const std::filesystem::path& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string());
  std::string content;
  char buffer[8192];
  // The last chunk usually makes read() fail with gcount() above 0, and its bytes still count: a
  // 10000-byte file arrives as 8192 and then 1808 bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked per chunk, so a huge file is given up early; one of exactly max_bytes passes.
    if (content.size() > max_bytes) return make_error(path.string() + " is too large");
  }
  return content;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode, bool durable) {
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return make_error("cannot write " + path.string() + ": " + std::strerror(errno));
  // mkstemp creates the file for its owner only, so the wanted mode is set before the rename puts
  // it in place.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && (!durable || ::fsync(fd) == 0);
  // Kept because close() and unlink() can overwrite errno before the message is built.
  int saved = errno;
  // close() stands first so that it also runs after an earlier failure and the descriptor does not
  // leak.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return {};
  // If ok is still true here, it was the rename that failed, so its errno is the one to report.
  if (ok) saved = errno;
  ::unlink(temp.c_str());
  return make_error("cannot write " + path.string() + ": " + std::strerror(saved));
}

namespace {

bool temp_suffix(std::string_view name, std::string_view marker) {
  constexpr size_t kRandom = 6;  // mkstemp's XXXXXX
  // Something must stand before the marker: with ".tmp-" the limit is 5 + 6 = 11, so
  // "a.tmp-Ab12Cd" (12) goes on and ".tmp-Ab12Cd" (11) does not.
  if (name.size() <= marker.size() + kRandom) return false;
  const std::string_view random = name.substr(name.size() - kRandom);
  const std::string_view before = name.substr(0, name.size() - kRandom);
  return before.ends_with(marker) &&
         random.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") ==
             std::string_view::npos;
}

}  // namespace

size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty range, so the answer is 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Earlier versions named the window state's temporary files without
    // the ".tmp-" marker.
    const bool legacy = name.starts_with(".window-state.json.") &&
                        name.size() == std::string_view(".window-state.json.").size() + 6 &&
                        temp_suffix(name, ".json.");
    if (!temp_suffix(name, ".tmp-") && !legacy) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace ondara
