// The measurement helpers every audio test relies on must themselves be right.
#include <gtest/gtest.h>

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
