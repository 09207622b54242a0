/*
 * Turns a series of looks at one application's streams into decisions by comparing time stamps.
 * Two spans are measured apart: an unbroken run of escapes, which trips the feedback guard, and a
 * longer stretch of repeated move-backs, which gives the application up. on_check builds both;
 * on_pass_end ends them and watches for silence.
 */
#include "capture/escape_guard.h"

namespace ondara {

namespace {

using namespace std::chrono_literals;

constexpr auto kMoveBackEvery = 100ms;
constexpr auto kWarningEvery = 2s;
constexpr auto kExcludeAfter = 15s;
constexpr auto kTripAfter = 10s;
constexpr auto kRunGap = 500ms;
constexpr auto kFailingGap = 5s;
constexpr auto kReleaseAfter = 60s;

}  // namespace

// Seeding with the start time holds back the first move for 100 ms and the first warning for 2 s.
EscapeGuard::EscapeGuard(Clock::time_point start)
    : activity_(start), last_move_back_(start), last_warning_(start) {}

EscapeDecision EscapeGuard::on_check(Clock::time_point now, bool escaped) {
  EscapeDecision decision;
  if (!escaped) {
    // A clean look right after a move back does not end the run: an
    // application that keeps moving its stream out escapes again within
    // the gap.
    if (previous_escape_ && now - *previous_escape_ > kRunGap) {
      previous_escape_.reset();
      escape_run_start_.reset();
    }
    return decision;
  }
  const bool run_goes_on =
      previous_escape_ && now - *previous_escape_ <= kRunGap && escape_run_start_;
  if (!run_goes_on) escape_run_start_ = now;
  if (now - last_move_back_ > kMoveBackEvery) {
    decision.move_back = true;
    last_move_back_ = now;
    if (!failing_since_) failing_since_ = now;
    last_failure_ = now;
    if (now - last_warning_ > kWarningEvery) {
      last_warning_ = now;
      decision.warn = true;
    }
    // Escapes 2 s apart never form a run, yet at 16 s they exclude the application, as each gap is
    // under 5 s.
    if (now - *failing_since_ > kExcludeAfter) {
      decision.exclude = true;
      return decision;
    }
  }
  if (now - *escape_run_start_ > kTripAfter) decision.trip = true;
  previous_escape_ = now;
  return decision;
}

bool EscapeGuard::on_pass_end(Clock::time_point now, bool active) {
  if (active) {
    activity_ = now;
  } else {
    previous_escape_.reset();
    escape_run_start_.reset();
  }
  if (last_failure_ && now - *last_failure_ > kFailingGap) {
    failing_since_.reset();
    last_failure_.reset();
  }
  return !active && now - activity_ > kReleaseAfter;
}

}  // namespace ondara
