/*
 * Stamps each message with the seconds since its run began and hands the finished line on in turn:
 * to the in-memory ring, to the echo sink and, when there is a path, to the log file. A run start
 * empties the ring, resets the origin, moves an oversized file aside and writes a header. The
 * functions that do this take the log, with its clocks and outputs, as an argument; the overloads
 * at the end apply them to one process-wide instance built on first use.
 */
#include "capture/driverless_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "util/log.h"
#include "util/paths.h"

namespace ondara {
namespace {

// Appends `text` in one write, so lines of different threads never mix.
// Failures are ignored: the line still reached the ring and standard error.
void append_to_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

std::string format_driverless_line(float seconds, std::string_view message) {
  char field[64];
  // 12.3456 s becomes "[  12.346] ". Even the largest finite float, with 39 digits before the
  // point, fits the 64 bytes.
  std::snprintf(field, sizeof field, "[%8.3f] ", static_cast<double>(seconds));
  std::string line(field);
  line.append(message);
  return line;
}

float driverless_elapsed_seconds(MonotonicTime origin, MonotonicTime now) {
  if (now < origin) return 0.0f;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin);
  // 2.5 s splits into 2 whole seconds and 500000000 ns, which add up to 2.5 again.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - whole;
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

void append_driverless_line(DriverlessLog& log, std::string_view message) {
  MonotonicTime origin;
  {
    std::lock_guard<std::mutex> lock(log.origin_mutex);
    // A line logged before any run start sets the origin itself, so it reads about 0.000. The
    // origin is copied out so that the lock is gone before the line is built.
    if (!log.origin) log.origin = log.sinks.monotonic_now();
    origin = *log.origin;
  }
  const std::string line = format_driverless_line(
      driverless_elapsed_seconds(origin, log.sinks.monotonic_now()), message);
  {
    std::lock_guard<std::mutex> lock(log.ring_mutex);
    // At 400 lines the oldest leaves before the new one enters, so the ring never grows past 400.
    if (log.ring.size() >= kDriverlessLogRing) log.ring.pop_front();
    log.ring.push_back(line);
  }
  log.sinks.echo(kDriverlessEchoTag + line);
  if (std::optional<std::filesystem::path> file = log.sinks.file()) {
    append_to_file(*file, line + "\n");
  }
}

void start_driverless_log_run(DriverlessLog& log) {
  {
    std::lock_guard<std::mutex> lock(log.ring_mutex);
    log.ring.clear();
  }
  {
    std::lock_guard<std::mutex> lock(log.origin_mutex);
    log.origin = log.sinks.monotonic_now();
  }
  std::optional<std::filesystem::path> file = log.sinks.file();
  if (!file) return;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(*file, ec);
  // For a missing file the size comes back as the type's largest value, so the error is tested
  // first. A file of exactly 524288 bytes stays.
  if (!ec && size > kDriverlessLogRotateAbove) {
    std::filesystem::path old = *file;
    old.replace_extension("log.old");
    // Replaces an earlier old file, so at most one is kept. If the rename fails, the header below
    // goes to the end of the current file.
    std::filesystem::rename(*file, old, ec);
  }
  append_to_file(*file, "\n===== new capture run at unix " +
                            std::to_string(log.sinks.unix_seconds()) + " =====\n");
}

std::vector<std::string> driverless_log_lines(DriverlessLog& log) {
  std::lock_guard<std::mutex> lock(log.ring_mutex);
  return {log.ring.begin(), log.ring.end()};
}

std::optional<std::filesystem::path> driverless_log_path() {
  Result<std::filesystem::path> dir = app_state_dir();
  if (!dir) return std::nullopt;
  return *dir / kDriverlessLogFile;
}

DriverlessLog& process_driverless_log() {
  // Never destroyed: a thread may still log while the process exits.
  static DriverlessLog* const log = [] {
    auto* made = new DriverlessLog;
    made->sinks.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    made->sinks.unix_seconds = []() -> uint64_t {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      // Cast to unsigned, a negative count would turn into a huge number.
      return secs > 0 ? static_cast<uint64_t>(secs) : 0;
    };
    made->sinks.file = [] { return driverless_log_path(); };
    made->sinks.echo = [](const std::string& line) { log_line(line); };
    return made;
  }();
  return *log;
}

void log_driverless(std::string message) {
  append_driverless_line(process_driverless_log(), message);
}

void log_driverless_str(std::string_view message) {
  append_driverless_line(process_driverless_log(), message);
}

std::vector<std::string> driverless_log_lines() {
  return driverless_log_lines(process_driverless_log());
}

void start_driverless_log_run() { start_driverless_log_run(process_driverless_log()); }

}  // namespace ondara
