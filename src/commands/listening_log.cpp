#include "commands/listening_log.h"

#include <fcntl.h>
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

// The whole file as text; empty when it is missing, unreadable or not UTF-8.
std::string read_text_or_empty(const std::filesystem::path& path) {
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
  if (!valid_utf8(text)) return {};
  return text;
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

  FileDescriptor file(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.fd < 0) return make_error(system_message(errno));
  struct stat before {};
  if (::fstat(file.fd, &before) != 0) return make_error(system_message(errno));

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
  std::string text = read_text_or_empty(rotated_listening_log_path(current));
  text += read_text_or_empty(current);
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
