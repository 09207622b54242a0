// The measurement helpers every audio test relies on must themselves be right.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "support/signal.h"

namespace ondara::test {
namespace {

TEST(SignalSupport, AmplitudeAtReadsTheSineAmplitudeAndIgnoresOtherFrequencies) {
  auto a = sine(1000.0, 48000.0, 48000, 0.5);
  auto b = sine(3000.0, 48000.0, 48000, 0.25, 1.0);
  std::vector<float> mix(a.size());
  for (size_t i = 0; i < a.size(); ++i) mix[i] = a[i] + b[i];
  EXPECT_NEAR(amplitude_at(mix, 1000.0, 48000.0), 0.5, 1e-3);
  EXPECT_NEAR(amplitude_at(mix, 3000.0, 48000.0), 0.25, 1e-3);
  EXPECT_NEAR(amplitude_at(mix, 2000.0, 48000.0), 0.0, 1e-3);
  EXPECT_NEAR(rms(a), 0.5 / std::sqrt(2.0), 1e-4);
  EXPECT_NEAR(to_db(from_db(-6.0)), -6.0, 1e-12);
}

TEST(SignalSupport, SilentRunsFindEveryLongEnoughSilenceAndNothingElse) {
  auto tone = sine(1000.0, 48000.0, 4800, 0.1);
  // The tone's own zero crossings are single samples: never a run.
  EXPECT_TRUE(silent_runs(tone, 2).empty());
  std::fill(tone.begin(), tone.begin() + 30, 0.0f);         // at the start
  std::fill(tone.begin() + 1000, tone.begin() + 2024, 0.0f);  // inside
  std::fill(tone.begin() + 3000, tone.begin() + 3010, 0.0f);  // too short
  std::fill(tone.end() - 48, tone.end(), 0.0f);             // at the end
  const auto runs = silent_runs(tone, 24);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].start, 0u);
  EXPECT_EQ(runs[0].length, 30u);
  EXPECT_EQ(runs[1].start, 1000u);
  EXPECT_EQ(runs[1].length, 1024u);
  EXPECT_EQ(runs[2].start, 4800u - 48u);
  EXPECT_EQ(runs[2].length, 48u);
}

TEST(SignalSupport, AllocationScopeCountsOnlyItsOwnThread) {
  AllocationScope scope;
  std::thread other([] { std::vector<int> v(100); (void)v; });
  other.join();
  const size_t before = scope.count();
  // Kept in a volatile so the compiler cannot elide the allocation.
  static int* volatile kept = nullptr;
  kept = new int(3);
  delete kept;
  EXPECT_EQ(scope.count(), before + 1);
}

}  // namespace
}  // namespace ondara::test
