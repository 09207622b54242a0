/*
 * Compares BinauralRenderer with direct convolution and with its own output for single sources,
 * and checks how choose_blend weights the nearest measured directions. A BinauralVoice carries one
 * source's state from block to block, so a comparison needs a separate voice for each rendering,
 * while one renderer can serve them all. Rendering adds to the output buffers instead of
 * overwriting them, which is why buffers start at zero or at a known value that is later accounted
 * for.
 */
#include "audio/spatial/binaural_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "util/simd_level.h"

namespace ondara {
namespace {

// The set is built on first use and kept for the whole process, so the returned reference and the
// indices in a blend stay valid across tests.
const std::vector<HrtfDirection>& dirs() {
  static const auto set = build_hrtf_set(48000.0f);
  return set->directions;
}

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

// Direct convolution with the blend's weighted left responses.
std::vector<float> convolve_left(const HrtfBlend& blend, const std::vector<float>& x) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t b = 0; b < 3; ++b) {
    // Directions with a negligible weight add nothing to the expected signal.
    if (blend.weight[b] <= 0.0001f) continue;
    const auto& ir = dirs()[blend.index[b]].left_ir;
    // Samples before the start of x count as silence, as they do for a new voice, and the filter
    // tail past the end of x is dropped.
    for (size_t i = 0; i < x.size(); ++i)
      for (size_t t = 0; t < kHrirLength && t <= i; ++t) y[i] += blend.weight[b] * ir[t] * x[i - t];
  }
  return y;
}

struct Rendered {
  std::vector<float> left, right;
};

// Renders consecutive pieces of x at the given directions with one voice.
Rendered render(const std::vector<float>& x, const std::vector<std::pair<float, float>>& directions,
                size_t piece, BinauralRenderer& r, BinauralVoice& v) {
  Rendered out{std::vector<float>(x.size()), std::vector<float>(x.size())};
  for (size_t at = 0, i = 0; at < x.size(); at += piece, ++i) {
    // Once the list runs out, the last direction is held: a list with one entry renders a source
    // that stays still.
    const auto [az, el] = directions[std::min(i, directions.size() - 1)];
    const size_t n = std::min(piece, x.size() - at);
    r.render_direction(v, dirs(), az, el, x.data() + at, n, out.left.data() + at, out.right.data() + at);
  }
  return out;
}

TEST(HrtfBlend, NearestDirectionsAndWeights) {
  const HrtfBlend front = choose_blend(dirs(), 0.0f, 0.0f);
  EXPECT_EQ(dirs()[front.index[0]].azimuth, 0.0f);
  EXPECT_NEAR(front.weight[0], 0.948f, 0.0005f);
  EXPECT_NEAR(front.weight[1], 0.026f, 0.0005f);
  EXPECT_NEAR(front.weight[2], 0.026f, 0.0005f);
  // The neighbours at +5 and -5 degrees are equally near, so either may come second; only the size
  // of the angle is checked.
  EXPECT_EQ(std::fabs(dirs()[front.index[1]].azimuth), 5.0f);
  EXPECT_EQ(choose_blend(dirs(), 40.0f, 120.0f), choose_blend(dirs(), 40.0f, 90.0f));
  // An elevation below the lowest ring at -40 degrees is held there, and the whole weight goes to
  // one direction.
  const HrtfBlend below = choose_blend(dirs(), 0.0f, -70.0f);
  EXPECT_EQ(below.weight, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(dirs()[below.index[0]].elevation, -40.0f);
  // Halfway between 0 and 5 degrees the two neighbours weigh the same, and the third direction
  // takes the rest, about 0.10.
  const HrtfBlend mid = choose_blend(dirs(), 2.5f, 0.0f);
  EXPECT_NEAR(mid.weight[0], 0.449f, 0.001f);
  EXPECT_NEAR(mid.weight[1], 0.449f, 0.001f);
  EXPECT_NEAR(mid.weight[2], 0.103f, 0.001f);
}

TEST(BinauralRenderer, FirstChunkUsesTheFullFilterAndChunksAddInPlace) {
  const auto x = noise(600, 1);
  BinauralRenderer r;
  BinauralVoice v;
  // The 7.0 shows that rendering adds to the buffer, and the 100 extra samples show that nothing
  // is written past the input's 600. That length is also no multiple of 256, so a short last piece
  // of 88 samples is covered.
  std::vector<float> left(700, 7.0f), right(700, 7.0f);
  r.render_direction(v, dirs(), 30.0f, 0.0f, x.data(), x.size(), left.data(), right.data());
  const auto want = convolve_left(choose_blend(dirs(), 30.0f, 0.0f), x);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(left[i] - 7.0f, want[i], 2e-5) << i;
  for (size_t i = x.size(); i < left.size(); ++i) ASSERT_EQ(left[i], 7.0f);
}

TEST(BinauralRenderer, MovingCrossfadesOverOneChunkAndStillSourcesDoNot) {
  const auto x = noise(512, 2);
  BinauralRenderer r;
  BinauralVoice moving, at_a, at_b;
  const auto moved = render(x, {{30, 0}, {-30, 0}}, 256, r, moving);
  // Both reference voices hear all of x from a fixed direction, so in the second block each has
  // the same input history as the moving voice, and the fade can be checked as a plain mix of the
  // two.
  const auto a = render(x, {{30, 0}}, 256, r, at_a);
  const auto b = render(x, {{-30, 0}}, 256, r, at_b);
  for (size_t k = 0; k < 256; ++k) {
    ASSERT_NEAR(moved.left[k], a.left[k], 1e-6);
    // The weight of the new direction runs from 1/256 at the first sample to exactly 1 at the
    // last, so the next block can start without a step.
    const float w = static_cast<float>(k + 1) / 256.0f;
    ASSERT_NEAR(moved.left[256 + k], (1 - w) * a.left[256 + k] + w * b.left[256 + k], 2e-5) << k;
    ASSERT_NEAR(moved.right[256 + k], (1 - w) * a.right[256 + k] + w * b.right[256 + k], 2e-5) << k;
  }
}

TEST(BinauralRenderer, SilenceCostsNothingAndSoundReturnsWithoutCrossfade) {
  BinauralRenderer r;
  BinauralVoice v, fresh;
  const auto x = noise(256, 3);
  std::vector<float> sink(256), zeros(256, 0.0f);
  r.render_direction(v, dirs(), 60.0f, 10.0f, x.data(), 256, sink.data(), sink.data());
  // Two silent blocks let the filter tail of the noise run out; the third, below, must leave its
  // buffers exactly as they were.
  r.render_direction(v, dirs(), 60.0f, 10.0f, zeros.data(), 256, sink.data(), sink.data());
  r.render_direction(v, dirs(), 60.0f, 10.0f, zeros.data(), 256, sink.data(), sink.data());
  std::vector<float> untouched(256, 3.0f);
  r.render_direction(v, dirs(), 60.0f, 10.0f, zeros.data(), 256, untouched.data(), untouched.data());
  for (float s : untouched) ASSERT_EQ(s, 3.0f);
  const auto y = noise(256, 4);
  std::vector<float> back_l(256), back_r(256), fresh_l(256), fresh_r(256);
  r.render_direction(v, dirs(), 60.0f, 10.0f, y.data(), 256, back_l.data(), back_r.data());
  r.render_direction(fresh, dirs(), 60.0f, 10.0f, y.data(), 256, fresh_l.data(), fresh_r.data());
  // Exact equality, not a tolerance: after the silence the voice must hold nothing from the
  // earlier noise that a new voice would lack.
  EXPECT_EQ(back_l, fresh_l);
  EXPECT_EQ(back_r, fresh_r);
}

TEST(BinauralRenderer, SourcesSumIntoOneOutputPair) {
  const auto x = noise(300, 5), y = noise(300, 6);
  BinauralRenderer r;
  BinauralVoice vx, vy, vx2, vy2;
  std::vector<float> both_l(300), both_r(300), xl(300), xr(300), yl(300), yr(300);
  r.render_direction(vx, dirs(), -100.0f, 20.0f, x.data(), 300, both_l.data(), both_r.data());
  r.render_direction(vy, dirs(), 170.0f, -20.0f, y.data(), 300, both_l.data(), both_r.data());
  // New voices are needed here, because vx and vy already hold the history of the first rendering.
  r.render_direction(vx2, dirs(), -100.0f, 20.0f, x.data(), 300, xl.data(), xr.data());
  r.render_direction(vy2, dirs(), 170.0f, -20.0f, y.data(), 300, yl.data(), yr.data());
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_NEAR(both_l[i], xl[i] + yl[i], 1e-6);
    ASSERT_NEAR(both_r[i], xr[i] + yr[i], 1e-6);
  }
}

// Voices mixed with shared inverse transforms give what each gives alone,
// a still one, a silent one and one turning (which crossfades on its own),
// on top of what the outputs held; both builds of the kernels agree.
TEST(BinauralRenderer, MixedVoicesShareTheirInverseTransforms) {
  const auto x = noise(3 * 256, 7), y = noise(3 * 256, 8);
  const std::vector<float> silence(256, 0.0f);
  std::array<Rendered, 2> mixed;
  for (const bool baseline : {true, false}) {
    force_baseline_kernels(baseline);
    BinauralRenderer r;
    BinauralVoice still, turning, quiet, still_alone, turning_alone;
    Rendered& out = mixed[baseline ? 0 : 1];
    // Outputs start at 0.25 and -0.25, so a mix that overwrote them or swapped the two sides would
    // show.
    out = {std::vector<float>(x.size(), 0.25f), std::vector<float>(x.size(), -0.25f)};
    std::vector<float> alone_l(x.size(), 0.25f), alone_r(x.size(), -0.25f);
    for (size_t block = 0; block < 3; ++block) {
      const size_t at = block * 256;
      // Only the middle block turns, from -90 to -50 degrees, so the voice fades into the new
      // direction in block 1 and back again in block 2.
      const float turn = block == 1 ? 40.0f : 0.0f;
      r.begin_mix();
      r.render_direction(still, dirs(), 50.0f, 10.0f, x.data() + at, 256, out.left.data() + at,
                         out.right.data() + at);
      r.render_direction(quiet, dirs(), 0.0f, 0.0f, silence.data(), 256, out.left.data() + at,
                         out.right.data() + at);
      r.render_direction(turning, dirs(), -90.0f + turn, -20.0f, y.data() + at, 256,
                         out.left.data() + at, out.right.data() + at);
      // The mixed output is complete only after finish_mix. The lone voices use the same renderer,
      // so they are rendered after it, outside the mix.
      r.finish_mix(out.left.data() + at, out.right.data() + at);
      r.render_direction(still_alone, dirs(), 50.0f, 10.0f, x.data() + at, 256, alone_l.data() + at,
                         alone_r.data() + at);
      r.render_direction(turning_alone, dirs(), -90.0f + turn, -20.0f, y.data() + at, 256,
                         alone_l.data() + at, alone_r.data() + at);
    }
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_NEAR(out.left[i], alone_l[i], 2e-6) << i;
      ASSERT_NEAR(out.right[i], alone_r[i], 2e-6) << i;
    }
  }
  // The kernel choice is global, so it is put back for the tests that follow.
  force_baseline_kernels(false);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(mixed[0].left[i], mixed[1].left[i], 2e-6) << i;
}

}  // namespace
}  // namespace ondara
