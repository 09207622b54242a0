// Bulk reads of the sample rings.
#include "audio/engine/sample_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondara {
namespace {

// A copy from any offset, across the wrap or not, reads what ring_at reads
// and takes nothing.
TEST(SampleRing, CopyOutReadsAcrossTheWrap) {
  SampleRing ring = make_sample_ring(8);
  for (int i = 0; i < 13; ++i) ring_push(ring, float(i));  // 5…12, head at slot 5
  ASSERT_EQ(ring_size(ring), 8u);
  struct Case {
    size_t first, n;
  };
  for (const Case c : {Case{0, 8}, Case{0, 2}, Case{2, 3}, Case{3, 5}, Case{6, 2}, Case{4, 0}}) {
    std::vector<float> out(c.n, -1.0f), want;
    for (size_t i = 0; i < c.n; ++i) want.push_back(ring_at(ring, c.first + i));
    ring_copy_out(ring, c.first, c.n, out.data());
    EXPECT_EQ(out, want) << c.first << "+" << c.n;
  }
  EXPECT_EQ(ring_size(ring), 8u);
  EXPECT_EQ(ring_at(ring, 0), 5.0f);
}

}  // namespace
}  // namespace ondara
