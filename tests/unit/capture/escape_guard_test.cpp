// The decisions about escaped audio, on a clock of the test's own.
#include "capture/escape_guard.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

using namespace std::chrono_literals;
using Clock = EscapeGuard::Clock;

struct Counts {
  int move_backs = 0, warnings = 0;
  std::optional<Clock::duration> excluded_at, tripped_at;
};

// Escapes seen every `every` from the start for `length`, gaps of `gap`
// inserted every `gap_every` (0: none).
Counts run(Clock::duration every, Clock::duration length, Clock::duration gap_every = 0s,
           Clock::duration gap = 0s) {
  const auto t0 = Clock::time_point{} + 1h;
  EscapeGuard guard(t0);
  Counts c;
  auto next_gap = gap_every;
  for (auto t = every; t <= length; t += every) {
    if (gap_every > 0s && t >= next_gap) {
      t += gap;
      next_gap = t + gap_every;
      guard.on_pass_end(t0 + t, false);
    }
    const auto d = guard.on_check(t0 + t, true);
    guard.on_pass_end(t0 + t, true);
    c.move_backs += d.move_back;
    c.warnings += d.warn;
    if (d.exclude && !c.excluded_at) c.excluded_at = t;
    if (d.trip && !c.tripped_at) c.tripped_at = t;
  }
  return c;
}

TEST(EscapeGuard, MovesBackAtMostEvery100msAndWarnsAtMostEvery2s) {
  const Counts c = run(50ms, 9s);
  // Every other 50 ms check moves back (strictly more than 100 ms apart).
  EXPECT_EQ(c.move_backs, 60);
  // Never in the first 2 s; then at most one per 2 s (2.15, 4.3, 6.45, 8.6).
  EXPECT_EQ(c.warnings, 4);
  EXPECT_FALSE(c.tripped_at);
  EXPECT_FALSE(c.excluded_at);
}

TEST(EscapeGuard, TripsAfterTenSecondsOfUnbrokenEscapes) {
  const Counts c = run(50ms, 12s);
  ASSERT_TRUE(c.tripped_at);
  // The run began with the first escape at 50 ms; exactly 10 s is not more.
  EXPECT_EQ(*c.tripped_at, 10s + 100ms);
}

TEST(EscapeGuard, CleanLooksBetweenEscapesKeepTheRunGoing) {
  // Checked every 100 ms, the stream is found escaped on every other look
  // (each move back holds until the application moves it out again).
  const auto t0 = Clock::time_point{} + 1h;
  EscapeGuard guard(t0);
  std::optional<Clock::duration> tripped_at;
  for (auto t = 100ms; t <= 12s && !tripped_at; t += 100ms) {
    const bool escaped = (t / 100ms) % 2 == 1;
    if (guard.on_check(t0 + t, escaped).trip) tripped_at = t;
    guard.on_pass_end(t0 + t, true);
  }
  ASSERT_TRUE(tripped_at);
  EXPECT_GT(*tripped_at, 10s);
  EXPECT_LE(*tripped_at, 10s + 300ms);
  // Clean for longer than half a second: the next escape starts a new run.
  EscapeGuard broken(t0);
  (void)broken.on_check(t0 + 100ms, true);
  (void)broken.on_check(t0 + 700ms, false);
  EXPECT_FALSE(broken.on_check(t0 + 10s + 500ms, true).trip);
}

TEST(EscapeGuard, GapsRestartTheRunAndExcludeAfterFifteenFailingSeconds) {
  // A 600 ms gap every 4 s breaks every run (> 500 ms) but not the failing
  // period (≤ 5 s), so the application is excluded instead of tripping.
  const Counts c = run(100ms + 1ms, 30s, 4s, 600ms);
  EXPECT_FALSE(c.tripped_at);
  ASSERT_TRUE(c.excluded_at);
  EXPECT_GT(*c.excluded_at, 15s);
  EXPECT_LT(*c.excluded_at, 16s);
  // A gap over 5 s starts a new failing period: nothing is excluded.
  EXPECT_FALSE(run(100ms + 1ms, 30s, 4s, 5100ms).excluded_at);
}

TEST(EscapeGuard, ReleasesAfterSixtySilentSeconds) {
  const auto t0 = Clock::time_point{} + 1h;
  EscapeGuard guard(t0);
  EXPECT_FALSE(guard.on_pass_end(t0 + 30s, true));
  EXPECT_FALSE(guard.on_pass_end(t0 + 90s, false));  // exactly 60 s is not more
  EXPECT_TRUE(guard.on_pass_end(t0 + 90s + 1ms, false));
}

}  // namespace
}  // namespace ondara
