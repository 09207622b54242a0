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

// Whole runs pushed and popped at once leave what one sample at a time
// leaves: across the wrap, into a ring that overflows (by less and by more
// than its capacity), and popping more than it holds (zeros after).
TEST(SampleRing, RunsMatchOneSampleAtATime) {
  struct Case {
    size_t held, push, pop;
  };
  for (const Case c : {Case{3, 4, 5}, Case{6, 5, 2}, Case{2, 20, 9}, Case{0, 0, 3}, Case{7, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << c.held << " " << c.push << " " << c.pop);
    SampleRing one = make_sample_ring(8), run = make_sample_ring(8);
    for (int i = 0; i < 5; ++i) {  // head away from slot 0
      ring_push(one, -1.0f);
      ring_push(run, -1.0f);
    }
    ring_drop_oldest(one, 5);
    ring_drop_oldest(run, 5);
    std::vector<float> in;
    for (size_t i = 0; i < c.held + c.push; ++i) in.push_back(float(i));
    for (size_t i = 0; i < c.held; ++i) {
      ring_push(one, in[i]);
      ring_push(run, in[i]);
    }
    for (size_t i = c.held; i < in.size(); ++i) ring_push(one, in[i]);
    ring_push_run(run, in.data() + c.held, c.push);
    std::vector<float> want(c.pop), got(c.pop, -1.0f);
    for (float& v : want) v = ring_pop_or_zero(one);
    ring_pop_into(run, got.data(), c.pop);
    EXPECT_EQ(got, want);
    ASSERT_EQ(ring_size(run), ring_size(one));
    for (size_t i = 0; i < ring_size(one); ++i) EXPECT_EQ(ring_at(run, i), ring_at(one, i));
  }
}

// A cut with a crossfade: the oldest `fade` samples blend linearly into the
// ones after the cut, then the ring goes on from there; across the wrap or
// not, with no fade, and a fade that ends at the last sample.
TEST(SampleRing, CutCrossfadesIntoWhatFollows) {
  struct Case {
    size_t offset, held, drop, fade;
  };
  for (const Case c : {Case{0, 10, 3, 4}, Case{5, 10, 4, 2}, Case{13, 12, 5, 0}, Case{9, 9, 5, 4}}) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.held << " " << c.drop << " " << c.fade);
    SampleRing ring = make_sample_ring(16);
    for (size_t i = 0; i < c.offset; ++i) ring_push(ring, -1.0f);
    ring_drop_oldest(ring, c.offset);
    for (size_t i = 0; i < c.held; ++i) ring_push(ring, 100.0f + float(i));
    ring_cut_with_crossfade(ring, c.drop, c.fade);
    ASSERT_EQ(ring_size(ring), c.held - c.drop);
    for (size_t i = 0; i < ring_size(ring); ++i) {
      const float late = 100.0f + float(c.drop + i);
      float want = late;
      if (i < c.fade) {
        const float w = (float(i) + 0.5f) / float(c.fade);
        want = (1.0f - w) * (100.0f + float(i)) + w * late;
      }
      EXPECT_FLOAT_EQ(ring_at(ring, i), want) << i;
    }
  }
}

}  // namespace
}  // namespace ondara
