#pragma once
// The output watchdog: once a second, while the engine processes captured
// audio, it checks that the output callback still runs, that captured audio
// drains (a long queue the chain keeps taking from is latency, not a dead
// output: the capture side bounds it), that the stream reported no error, that the default output did not
// change, that the wanted output is not back after a stand-in played for
// it, and that the capture's feedback guard did not trip; when one of them
// calls for it, it takes the capture path down and starts it again.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop/periodic_thread.h"

namespace ondara {

// What the watchdog reads and does, as closures so that the tick can be run
// against a scripted engine in tests.
struct WatchdogProbes {
  std::function<uint64_t()> callback_count;
  std::function<bool()> take_stream_error;  // reads and clears in one step
  std::function<bool()> processing;
  std::function<size_t()> queued_frames;  // captured frames waiting (left ring)
  // Captured frames the chain has taken so far (a counter that only grows).
  std::function<uint64_t()> taken_frames;
  std::function<bool()> feedback_tripped;
  std::function<std::optional<std::string>()> default_output;  // nullopt: query failed
  // While a stand-in output plays: whether the wanted one is back. May be
  // empty.
  std::function<bool()> preferred_output_back;
  // Drops the running capture session and starts capture again.
  std::function<bool()> restart;
  std::function<void(const std::string&)> log_driverless;
  std::function<void(const std::string&)> log_stderr;
};

struct WatchdogState {
  uint64_t last_count = 0;
  uint64_t last_taken = 0;
  uint32_t strikes = 0;
  bool pending_rebuild = false;
  uint32_t feedback_restarts = 0;
  std::optional<std::string> known_default;
};

inline constexpr size_t kWatchdogQueueLimit = 12000;

WatchdogState start_watchdog_state(const WatchdogProbes& probes);
// One tick (after its 1 s sleep).
void watchdog_tick(WatchdogState& state, const WatchdogProbes& probes);
// The thread: reads its starting state, then sleeps 1 s and ticks until the
// returned thread is stopped.
Result<PeriodicThread> start_output_watchdog(WatchdogProbes probes);

}  // namespace ondara
