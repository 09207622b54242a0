#include "commands/listening_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "util/json/reader.h"
#include "util/utf8.h"

namespace ondara {
namespace {

std::mutex& log_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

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

// Appends to `out` every line of `bytes` that is an event: valid UTF-8 and
// valid JSON, each with its line feed. A kill mid-append or a damaged disk
// costs only the damaged lines.
void append_whole_events(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.empty() || !valid_utf8(line) || !json_parse_value(line)) continue;
    out.append(line);
    out.push_back('\n');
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
  struct stat info {};
  if (::stat(current.c_str(), &info) == 0 &&
      static_cast<uint64_t>(info.st_size) > kListeningLogRotateAbove) {
    // A failed rename leaves the file in place; the next append tries again.
    (void)::rename(current.c_str(), rotated_listening_log_path(current).c_str());
  }

  FileDescriptor file(::open(current.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.fd < 0) return make_error(system_message(errno));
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
  std::string text;
  append_whole_events(read_bytes_or_empty(rotated_listening_log_path(current)), text);
  append_whole_events(read_bytes_or_empty(current), text);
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
