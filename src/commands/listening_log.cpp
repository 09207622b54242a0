#include "commands/listening_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "util/utf8.h"

namespace ondara {
namespace {

std::mutex& log_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT;

std::string system_message(int error) { return std::generic_category().message(error); }

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file's bytes; empty when it is missing or unreadable.
std::string read_bytes_or_empty(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return {};
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Appends to `out` every line of `bytes` as stored, line feed included,
// except a line that is not valid UTF-8 (a damaged disk, stray bytes): it is
// left out and the rest kept. A last line without its line feed (a torn
// append) is kept as it is.
void append_readable_lines(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view line = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (valid_utf8(line)) out.append(line);
  }
}

// Whether `fd` is still the file named `path`; when that cannot be told, it
// is taken to be.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return true;
  return ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The current file opened with `flags` and locked with flock (`lock`), so
// that a rotation and the appends around it are one step for every process
// writing this log (the desktop program and a console may share the
// folder). A file another process rotated away or deleted while this one
// waited is let go and the path opened again.
Result<int> open_locked(const std::filesystem::path& current, int flags, int lock) {
  for (;;) {
    const int fd = ::open(current.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(system_message(errno));
    int locked = 0;
    do {
      locked = ::flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    // A file system without flock still has the in-process lock.
    if (locked != 0 || still_named(fd, current)) return fd;
    ::close(fd);
  }
}

// Whether the file behind `fd`, `size` bytes long, ends inside a line.
bool ends_mid_line(int fd, off_t size) {
  char last = '\n';
  return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Deletes `path`; a missing file is not a failure.
Result<void> delete_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return make_error(system_message(errno));
}

}  // namespace

std::optional<std::filesystem::path> listening_log_path(const AppHandle& app) {
  if (!app.app_data_dir) return std::nullopt;
  const std::filesystem::path folder = app.app_data_dir();
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder / kListeningLogName;
}

std::filesystem::path rotated_listening_log_path(const std::filesystem::path& current) {
  std::filesystem::path rotated = current;
  rotated += ".1";
  return rotated;
}

Result<void> append_listening_event(const std::filesystem::path& current, std::string_view event) {
  std::string line(event);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  line.push_back('\n');

  std::lock_guard lock(log_file_mutex());
  Result<int> opened = open_locked(current, kAppendFlags, LOCK_EX);
  if (!opened) return opened.error();
  FileDescriptor file(*opened);
  struct stat info {};
  if (::fstat(file.fd, &info) == 0 &&
      static_cast<uint64_t>(info.st_size) > kListeningLogRotateAbove) {
    // A failed rename leaves the file in place; the next append tries again.
    // A process waiting for the rotated file's lock finds it renamed and
    // turns to the fresh one, which this append holds next.
    if (::rename(current.c_str(), rotated_listening_log_path(current).c_str()) == 0) {
      Result<int> fresh = open_locked(current, kAppendFlags, LOCK_EX);
      if (!fresh) return fresh.error();
      std::swap(file.fd, *fresh);
      ::close(*fresh);
    }
  }

  struct stat before {};
  if (::fstat(file.fd, &before) != 0) return make_error(system_message(errno));
  // A run killed mid-append left a fragment: the event starts a line of its
  // own instead of being glued onto it.
  if (ends_mid_line(file.fd, before.st_size)) line.insert(line.begin(), '\n');

  ssize_t written = -1;
  do {
    written = ::write(file.fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) return {};

  const int write_error = written < 0 ? errno : 0;
  if (written > 0) {
    // Cut the partial line off so the file still ends with a whole line.
    (void)::ftruncate(file.fd, before.st_size);
  }
  if (write_error != 0) return make_error(system_message(write_error));
  return make_error("short write: " + std::to_string(written) + " of " +
                    std::to_string(line.size()) + " bytes written, line removed");
}

std::string read_listening_log_text(const std::filesystem::path& current) {
  std::lock_guard lock(log_file_mutex());
  // Shared with other readers; no process rotates or appends meanwhile.
  Result<int> opened = open_locked(current, O_RDONLY, LOCK_SH);
  FileDescriptor held(opened ? *opened : -1);
  std::string text;
  append_readable_lines(read_bytes_or_empty(rotated_listening_log_path(current)), text);
  // A rotated file that ends inside a line must not swallow the current
  // file's first event.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  append_readable_lines(read_bytes_or_empty(current), text);
  return text;
}

Result<void> clear_listening_log_files(const std::filesystem::path& current) {
  std::lock_guard lock(log_file_mutex());
  Result<void> first = delete_if_present(current);
  Result<void> second = delete_if_present(rotated_listening_log_path(current));
  if (!first) return first;
  return second;
}

}  // namespace ondara
