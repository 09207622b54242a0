/*
 * Checks the block convolver that applies a room response to a mono input and gives two ear
 * signals. Responses go in through install(), audio through process_block() in calls of various
 * sizes, and the output is compared with plain reference models: the input delayed by one block of
 * 256 samples, weighted by the response, then high-passed. Replaced and refused responses end up
 * in the RetiredResponses object that the convolver is constructed with, which is why that object
 * is declared first and outlives it.
 */
#include "audio/reverb/reverb_convolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "support/alloc_counter.h"
#include "util/simd_level.h"

namespace ondara {
namespace {

constexpr float kConvolverRate = 48000.0f;
constexpr size_t kConvolverBlock = 256;

// Both ears get the same response. Its one non-zero sample is the first, so further partitions add
// length but no sound.
std::unique_ptr<RoomImpulseResponse> impulse(float gain, size_t partitions = 1) {
  std::vector<float> left(partitions * kConvolverBlock, 0.0f);
  left[0] = gain;
  return std::make_unique<RoomImpulseResponse>(partition_response(left, left));
}

std::vector<float> noise(size_t n) {
  // The seed is fixed, so a shorter noise() is the beginning of a longer one and the runs are
  // repeatable.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(gen);
  return x;
}

// The step's 180 Hz one-pole high-pass, as a reference.
std::vector<float> high_pass(std::vector<float> x) {
  // c is about 0.0233 at 48 kHz. The low-pass state is updated before it is subtracted; the other
  // order would give different samples.
  const float c = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 180.0f / kConvolverRate);
  float state = 0.0f;
  for (float& v : x) {
    state += (v - state) * c;
    v -= state;
  }
  return x;
}

struct Stereo {
  std::vector<float> left, right;
};

// Feeds `input` in calls of `chunk` samples.
Stereo run(ReverbConvolver& reverb, const std::vector<float>& input, size_t chunk, float amount = 0.5f) {
  // The amount opens or closes the gate and does not scale the output: at 0.5 the results are
  // still compared with references of full gain.
  Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
  for (size_t i = 0; i < input.size(); i += chunk) {
    const size_t n = std::min(chunk, input.size() - i);
    reverb.process_block(input.data() + i, n, amount, out.left.data() + i, out.right.data() + i);
  }
  return out;
}

void expect_close(const std::vector<float>& actual, const std::vector<float>& expected) {
  // A failed ASSERT leaves just this helper, so the calling test goes on to its next check.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], 2e-5f) << "sample " << i;
}

TEST(ReverbConvolver, UnitResponseDelaysByOneBlock) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  // The limits fit three seconds of blocks, rounded up, plus one: 3 · 48000 / 256 = 562.5 gives
  // 564, and 3 · 44100 / 256 = 516.8 gives 518.
  EXPECT_EQ(reverb.max_partitions(), 564u);
  EXPECT_EQ(ReverbConvolver(44100.0f, retired).max_partitions(), 518u);
  // The first response takes effect at full gain, without a fade from silence; the reference below
  // has none.
  reverb.install(impulse(1.0f));
  const auto input = noise(3000);
  std::vector<float> delayed(input.size(), 0.0f);
  for (size_t i = kConvolverBlock; i < input.size(); ++i) delayed[i] = input[i - kConvolverBlock];
  const Stereo out = run(reverb, input, 100);  // block edges do not line up with calls
  expect_close(out.left, high_pass(delayed));
  expect_close(out.right, high_pass(delayed));
}

TEST(ReverbConvolver, GateAndEmptyStateGiveSilence) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  const auto input = noise(1024);
  struct Case {
    bool installed;
    float amount;
    bool heard;
  };
  // The gate is still closed at exactly 0.02 and open at 0.03. A negative amount closes it as
  // well.
  for (const Case c : {Case{false, 1.0f, false}, Case{true, 0.02f, false}, Case{true, 0.03f, true},
                       Case{true, -1.0f, false}}) {
    ReverbConvolver r(kConvolverRate, retired);
    if (c.installed) r.install(impulse(1.0f));
    const Stereo out = run(r, input, kConvolverBlock, c.amount);
    float energy = 0.0f;
    for (float v : out.left) energy += v * v;
    EXPECT_EQ(energy > 0.0f, c.heard) << "amount " << c.amount;
  }
  // A closed gate freezes the state: the convolution continues where it stopped.
  ReverbConvolver gated(kConvolverRate, retired);
  gated.install(impulse(1.0f));
  std::vector<float> first(input.begin(), input.begin() + 512), rest(input.begin() + 512, input.end());
  const Stereo a = run(gated, first, kConvolverBlock);
  // These 700 samples must leave no trace: they are neither convolved later nor allowed to move
  // the block position or the filter state. The output is dropped, and `joined` holds just the two
  // open stretches of 512 samples.
  run(gated, noise(700), 100, 0.0f);
  const Stereo b = run(gated, rest, kConvolverBlock);
  std::vector<float> joined = a.left;
  joined.insert(joined.end(), b.left.begin(), b.left.end());
  const Stereo straight = [&] {
    ReverbConvolver r(kConvolverRate, retired);
    r.install(impulse(1.0f));
    return run(r, input, kConvolverBlock);
  }();
  expect_close(joined, straight.left);
}

// Output of block m (heard during call m + 1) with the crossfade starting at
// block `b` from a response of gain 1 to one of gain 3.
std::vector<float> crossfade_model(const std::vector<float>& input, size_t b) {
  std::vector<float> out(input.size(), 0.0f);
  for (size_t i = kConvolverBlock; i < input.size(); ++i) {
    const size_t m = i / kConvolverBlock - 1, k = i % kConvolverBlock;
    float w = m < b ? 0.0f : 1.0f;
    // w climbs by 0.125 per block, linearly within it. For m = b it starts at 0 and reaches 0.0625
    // at k = 128; block b + 7 starts at 0.875, and from b + 8 on w is 1. With b = 5 the fade is
    // heard in samples 1536 to 3583.
    if (m >= b && m < b + 8) w = (1.0f - float(8 - (m - b)) * 0.125f) + float(k) / 256.0f * 0.125f;
    out[i] = input[i - kConvolverBlock] * ((1.0f - w) * 1.0f + w * 3.0f);
  }
  // The filter runs on the finished mix. As the weights change over time, filtering each response
  // before mixing would give other values.
  return high_pass(out);
}

TEST(ReverbConvolver, NewResponseCrossfadesOverEightBlocks) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  ResponseSlot slot;
  reverb.install(impulse(1.0f));
  const auto input = noise(20 * kConvolverBlock);
  Stereo out{{}, {}};
  for (size_t call = 0; call < 20; ++call) {
    if (call == 5) {  // two queued: only the second is taken
      slot.post(impulse(7.0f));
      slot.post(impulse(3.0f));
      reverb.install(slot.take());
      EXPECT_EQ(slot.take(), nullptr);
    }
    // One call is exactly one block, so call c returns the result of block c − 1, and the new
    // response is first heard in call 6.
    const Stereo part = run(reverb, std::vector<float>(input.begin() + call * kConvolverBlock,
                                                     input.begin() + (call + 1) * kConvolverBlock),
                         kConvolverBlock);
    out.left.insert(out.left.end(), part.left.begin(), part.left.end());
  }
  // Installed before call 5: block 5 (completed at the end of call 5) is the
  // first crossfaded one.
  expect_close(out.left, crossfade_model(input, 5));
  EXPECT_FALSE(reverb.crossfading());
  EXPECT_FALSE(retired.empty());  // the faded-out response was handed back
}

TEST(ReverbConvolver, TooLongResponseIsIgnored) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  reverb.install(impulse(1.0f));
  const auto input = noise(6 * kConvolverBlock);
  std::vector<float> head(input.begin(), input.begin() + 2 * kConvolverBlock);
  std::vector<float> tail(input.begin() + 2 * kConvolverBlock, input.end());
  Stereo out = run(reverb, head, kConvolverBlock);
  // One partition over the limit: the response is handed back at once, no fade starts, and the old
  // response keeps sounding without a break.
  reverb.install(impulse(5.0f, reverb.max_partitions() + 1));
  EXPECT_FALSE(reverb.crossfading());
  EXPECT_FALSE(retired.empty());
  const Stereo later = run(reverb, tail, kConvolverBlock);
  out.left.insert(out.left.end(), later.left.begin(), later.left.end());
  std::vector<float> delayed(input.size(), 0.0f);
  for (size_t i = kConvolverBlock; i < input.size(); ++i) delayed[i] = input[i - kConvolverBlock];
  expect_close(out.left, high_pass(delayed));
}

TEST(ReverbConvolver, ResetSilencesTheNextBlock) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  reverb.install(impulse(1.0f));
  // 1000 samples are three full blocks and 232 left over. If reset() kept those, the next block
  // would be complete after 24 new samples and sound would come before sample 256. The response
  // itself survives the reset, as the second block shows.
  run(reverb, noise(1000), 128);
  reverb.reset();
  const Stereo out = run(reverb, noise(2 * kConvolverBlock), 64);
  for (size_t i = 0; i < kConvolverBlock; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  float energy = 0.0f;
  for (size_t i = kConvolverBlock; i < 2 * kConvolverBlock; ++i) energy += out.left[i] * out.left[i];
  EXPECT_GT(energy, 0.0f);
}

// A response of many partitions against the direct convolution, long enough
// for the delay line to wrap several times, in both builds of the
// multiply-accumulate; the builds agree within float rounding.
TEST(ReverbConvolver, ManyPartitionsMatchTheDirectConvolutionInEveryBuild) {
  constexpr float kRate = 4000.0f;  // 48 slots: the ring wraps every 48 blocks
  constexpr size_t kPartitions = 12, kBlocks = 110;
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
  // 37 samples short of 12 blocks, so the last partition is only partly filled. The ears get
  // different values, which exposes a mix-up between them.
  std::vector<float> left(kPartitions * kConvolverBlock - 37), right(left.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = dist(gen), right[i] = dist(gen);
  const auto input = noise(kBlocks * kConvolverBlock);
  auto direct = [&](const std::vector<float>& h) {
    std::vector<float> y(input.size(), 0.0f);
    for (size_t i = kConvolverBlock; i < input.size(); ++i) {
      // Summing in double keeps the rounding of the reference well below the tolerance. The bound
      // k <= t treats the input before its start as silence.
      double sum = 0.0;
      const size_t t = i - kConvolverBlock;
      for (size_t k = 0; k < h.size() && k <= t; ++k) sum += double(h[k]) * input[t - k];
      y[i] = float(sum);
    }
    const float c = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 180.0f / kRate);
    float state = 0.0f;
    for (float& v : y) state += (v - state) * c, v -= state;
    return y;
  };
  const std::vector<float> want_left = direct(left), want_right = direct(right);
  std::vector<Stereo> outs;
  for (const bool baseline : {true, false}) {
    // Set before the convolver is constructed, so that its whole life runs on one build; outs[0]
    // is the baseline.
    force_baseline_kernels(baseline);
    RetiredResponses retired;
    ReverbConvolver reverb(kRate, retired);
    ASSERT_EQ(reverb.max_partitions(), 48u);
    reverb.install(std::make_unique<RoomImpulseResponse>(partition_response(left, right)));
    outs.push_back(run(reverb, input, 100, 1.0f));
  }
  // The switch outlives the convolvers, so it is put back for the tests that follow.
  force_baseline_kernels(false);
  for (const Stereo& out : outs) {
    for (size_t i = 0; i < input.size(); ++i) {
      ASSERT_NEAR(out.left[i], want_left[i], 1e-4f) << "sample " << i;
      ASSERT_NEAR(out.right[i], want_right[i], 1e-4f) << "sample " << i;
    }
  }
  size_t differing = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(outs[0].left[i], outs[1].left[i], 2e-6f * (1.0f + std::fabs(want_left[i]))) << i;
    ASSERT_NEAR(outs[0].right[i], outs[1].right[i], 2e-6f * (1.0f + std::fabs(want_right[i]))) << i;
    // Counts unequal samples, as a bool adds 0 or 1. Without AVX2 the count is not checked.
    differing += outs[0].left[i] != outs[1].left[i];
  }
  // Fused multiply-adds round differently: the vector build did run.
  if (supported_simd_level() == SimdLevel::avx2) {
    EXPECT_GT(differing, 0u);
  }
}

TEST(ReverbConvolver, ProcessingNeverAllocates) {
  RetiredResponses retired;
  ReverbConvolver reverb(kConvolverRate, retired);
  auto first = impulse(1.0f, 300), second = impulse(2.0f, 300), too_long = impulse(1.0f, 600);
  reverb.install(std::move(first));
  const auto input = noise(kConvolverBlock);
  std::vector<float> left(kConvolverBlock), right(kConvolverBlock);
  reverb.process_block(input.data(), kConvolverBlock, 0.5f, left.data(), right.data());
  // Counting starts after the responses and buffers are built and one block has run. The twelve
  // blocks then cover an install, a refusal in the middle of the fade, and the end of the
  // eight-block fade, where the old response is handed to `retired` instead of being freed.
  test::AllocationScope scope;
  for (int block = 0; block < 12; ++block) {
    if (block == 1) reverb.install(std::move(second));
    if (block == 2) reverb.install(std::move(too_long));
    reverb.process_block(input.data(), kConvolverBlock, 0.5f, left.data(), right.data());
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
}  // namespace ondara
