#pragma once
// The driverless log: one line per decision of the capture threads, the call
// detection and the output watchdog. Each line goes to an in-memory ring of
// the latest 400 (read by the driverless_log command), to standard error as
// "[ondara/driverless] {line}", and to "driverless.log" in the application's
// local state folder. Every capture start opens a new run: ring emptied, time
// origin reset, the file rotated when large, a header written.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondara {

inline constexpr size_t kDriverlessLogRing = 400;
// A run start moves a file larger than this to "driverless.log.old".
inline constexpr uintmax_t kDriverlessLogRotateAbove = 524288;
inline constexpr const char* kDriverlessLogFile = "driverless.log";
inline constexpr const char* kDriverlessLogOldFile = "driverless.log.old";
inline constexpr const char* kDriverlessEchoTag = "[ondara/driverless] ";

using MonotonicTime = std::chrono::steady_clock::time_point;

// Where one log takes its time from and writes to; the process-wide log uses
// the real clocks, the state folder and standard error.
struct DriverlessLogSinks {
  std::function<MonotonicTime()> monotonic_now;
  std::function<uint64_t()> unix_seconds;  // 0 when the clock reads before 1970
  // The log file's path, its folder made; nullopt: lines reach no file.
  std::function<std::optional<std::filesystem::path>()> file;
  std::function<void(const std::string& line)> echo;  // one line, no newline
};

// The two locks are never held together, nor while writing out.
struct DriverlessLog {
  DriverlessLogSinks sinks;
  std::mutex origin_mutex;
  std::optional<MonotonicTime> origin;  // set by the first line or a run start
  std::mutex ring_mutex;
  std::deque<std::string> ring;
};

// "[{seconds}] {message}": seconds right-aligned in 8 characters with three
// decimals, wider when the number needs it.
std::string format_driverless_line(float seconds, std::string_view message);
// Whole seconds plus nanoseconds / 1e9, as 32-bit floats; 0 when `now` is
// before `origin`.
float driverless_elapsed_seconds(MonotonicTime origin, MonotonicTime now);

void append_driverless_line(DriverlessLog& log, std::string_view message);
void start_driverless_log_run(DriverlessLog& log);
std::vector<std::string> driverless_log_lines(DriverlessLog& log);

// The process-wide log.
DriverlessLog& process_driverless_log();
void log_driverless(std::string message);
void log_driverless_str(std::string_view message);
std::vector<std::string> driverless_log_lines();
// "driverless.log" in the local state folder ($XDG_STATE_HOME/com.velko.nelto),
// the folder created; nullopt when the folder cannot be found or made.
std::optional<std::filesystem::path> driverless_log_path();
void start_driverless_log_run();

}  // namespace ondara
