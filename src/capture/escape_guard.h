#pragma once
// The decisions a capture thread takes about one captured application, apart
// from the server: when audio that escaped its private sink is moved back,
// when that is worth a warning, when the application is given up as one that
// cannot be captured cleanly, when the escapes trip the session's feedback
// guard, and when a silent application gives its slot up. Times come from
// the caller, so tests drive it with their own clock.
#include <chrono>
#include <optional>

namespace ondara {

struct EscapeDecision {
  bool move_back = false;  // move the escaped streams back now
  bool warn = false;       // log the "un-attenuated" line
  bool exclude = false;    // give the application up for the session
  bool trip = false;       // trip the session's feedback guard
};

class EscapeGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EscapeGuard(Clock::time_point start);

  // One look at the application's streams: `escaped` when one of them plays
  // elsewhere than on its private sink.
  EscapeDecision on_check(Clock::time_point now, bool escaped);
  // End of a pass; `active` when one of its streams plays. True when the
  // application has been silent for more than 60 s and should be released
  // (unless the caller keeps it for a call).
  bool on_pass_end(Clock::time_point now, bool active);

 private:
  Clock::time_point activity_;
  Clock::time_point last_move_back_;
  Clock::time_point last_warning_;
  std::optional<Clock::time_point> failing_since_;
  std::optional<Clock::time_point> last_failure_;
  std::optional<Clock::time_point> previous_escape_;
  std::optional<Clock::time_point> escape_run_start_;
};

}  // namespace ondara
