/*
 * Checks a cascade of second-order filter sections against independently computed responses and
 * against itself run in other ways. Coefficients are designed here, loaded together with a channel
 * count, and then samples go through one at a time, as a one-channel block or as a stereo pair.
 * Each channel's filter memory persists between calls, so the order of calls on one cascade
 * matters: many expectations compare a continued or restarted run with a reference run, often bit
 * for bit.
 */
#include "audio/engine/biquad_cascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "support/alloc_counter.h"
#include "support/signal.h"

namespace ondara {
namespace {

// Loading takes no sample rate, so a section's frequency holds only at this rate; design, test
// tones and measurement must share it.
constexpr double kCascadeRate = 48000.0;

// RBJ peaking section, designed here in double so the test does not lean on
// the designer under test elsewhere.
BiquadCoeffs peaking(double freq, double gain_db, double q) {
  // The exponent is gain/40 because the centre gain comes out as a squared: +6 dB gives a = 1.413
  // and a * a = 1.995, which is 6 dB. At 0 dB a is 1 and numerator and denominator coincide.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w = 2.0 * test::kPi * freq / kCascadeRate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha / a;
  return BiquadCoeffs{float((1.0 + alpha * a) / a0), float(-2.0 * std::cos(w) / a0),
                      float((1.0 - alpha * a) / a0), float(-2.0 * std::cos(w) / a0),
                      float((1.0 - alpha / a) / a0)};
}

// Exact magnitude of one section at freq, in dB.
double response_db(const BiquadCoeffs& k, double freq) {
  // This is the unit delay, z to the power -1, hence the negative angle. The denominator adds a1
  // and a2, so the coefficients carry the sign of the transfer function and a recursion has to
  // subtract them.
  const std::complex<double> z = std::polar(1.0, -2.0 * test::kPi * freq / kCascadeRate);
  return test::to_db(std::abs((double(k.b0) + double(k.b1) * z + double(k.b2) * z * z) /
                              (1.0 + double(k.a1) * z + double(k.a2) * z * z)));
}

// Computes y[n] = 0.5 x[n] + 0.5 y[n-1]. A unit step from rest gives 0.5, 0.75, 0.875 and so on,
// so the first output tells cleared memory from settled memory.
BiquadCoeffs one_pole_lowpass() { return BiquadCoeffs{0.5f, 0.0f, 0.0f, -0.5f, 0.0f}; }

// Leaves the channel's memory as the last sample left it, so a second call continues the same
// signal. Some tests discard the result and call it just to fill that memory.
std::vector<float> run(BiquadCascade& cascade, const std::vector<float>& x, size_t channel) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = cascade.process(x[i], channel);
  return y;
}

// Sections in series multiply their responses: the measured gain on every
// channel is the sum of the sections' gains in dB.
TEST(BiquadCascade, SectionsInSeriesShapeTheResponse) {
  const std::vector<BiquadCoeffs> sections = {peaking(1000, 6.0, 1.0), peaking(1000, 3.0, 1.0),
                                              peaking(8000, -12.0, 2.0)};
  BiquadCascade cascade;
  cascade.load(sections, 2);
  for (double freq : {1000.0, 8000.0, 50.0, 3000.0}) {
    SCOPED_TRACE(freq);
    double expected_db = 0.0;
    for (const auto& k : sections) expected_db += response_db(k, freq);
    const auto x = test::sine(freq, kCascadeRate, 48000, 0.1);
    for (size_t ch : {0u, 1u}) {
      const auto y = run(cascade, x, ch);
      // Skips 0.2 s, which covers the filter's onset and whatever the previous frequency left in
      // the reused cascade. The 38400 samples kept hold whole cycles of every tested tone, 40 of
      // them at 50 Hz.
      const size_t settled = 9600;
      const std::span<const float> xs(x.data() + settled, x.size() - settled);
      const std::span<const float> ys(y.data() + settled, y.size() - settled);
      EXPECT_NEAR(test::to_db(test::gain_at(xs, ys, freq, kCascadeRate)), expected_db, 0.01);
    }
  }
}

TEST(BiquadCascade, SamplesPassUnchangedWhereNoMemoryExists) {
  struct Case {
    const char* what;
    std::vector<BiquadCoeffs> sections;
    uint64_t channels;
    size_t channel;
  };
  const Case cases[] = {
      {"no sections", {}, 2, 0},
      {"sections but no channels", {peaking(1000, 6, 1)}, 0, 0},
      {"channel 1 of a one-channel cascade", {peaking(1000, 6, 1)}, 1, 1},
      {"0 dB peaking section", {peaking(1000, 0, 1)}, 1, 0},
  };
  const auto x = test::sine(1000, kCascadeRate, 4800, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BiquadCascade cascade;
    cascade.load(c.sections, c.channels);
    const auto y = run(cascade, x, c.channel);
    // The tolerance is for the 0 dB section, which still computes its output and may round.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6) << i;
  }
}

TEST(BiquadCascade, SameChannelCountKeepsMemoriesOtherCountRestartsThem) {
  const std::vector<float> step(64, 1.0f);
  BiquadCascade reference;
  reference.load({one_pole_lowpass()}, 2);
  // One run of 128 samples serves both expectations: its second half is what a continued channel
  // must give, its first half what a restarted one must give.
  const auto uninterrupted = run(reference, std::vector<float>(128, 1.0f), 0);

  BiquadCascade cascade;
  cascade.load({one_pole_lowpass()}, 2);
  run(cascade, step, 0);
  cascade.set_channels(2);
  EXPECT_EQ(run(cascade, step, 0),
            std::vector<float>(uninterrupted.begin() + 64, uninterrupted.end()));

  cascade.set_channels(1);
  EXPECT_EQ(run(cascade, step, 0),
            std::vector<float>(uninterrupted.begin(), uninterrupted.begin() + 64));

  // A new design while a sound plays starts from silence, never from the old state.
  run(cascade, step, 0);
  cascade.load({one_pole_lowpass()}, 1);
  // Memory settled by the preceding steps would give about 1.0 here.
  EXPECT_EQ(cascade.process(1.0f, 0), 0.5f);
}

TEST(BiquadCascade, NonFiniteSamplesNeverLeaveAndRestartTheChannel) {
  const std::vector<BiquadCoeffs> design = {peaking(1000, 6, 1), one_pole_lowpass()};
  const auto x = test::sine(1000, kCascadeRate, 256, 0.5);
  // Starts just after index 10, where the bad sample goes in the block below: from index 11 on,
  // the output must equal that of a cleared channel fed only this tail.
  const std::vector<float> tail(x.begin() + 11, x.end());
  BiquadCascade fresh;
  fresh.load(design, 2);
  const auto from_zero = run(fresh, x, 1);
  // Loading again clears the memory left by the run above, so both references start from zero.
  fresh.load(design, 2);
  const auto tail_from_zero = run(fresh, tail, 1);

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    BiquadCascade cascade;
    cascade.load(design, 2);
    // Fills the memory first; otherwise a missing restart could go unnoticed.
    run(cascade, x, 1);
    EXPECT_EQ(cascade.process(bad, 1), 0.0f);
    EXPECT_EQ(run(cascade, x, 1), from_zero);

    std::vector<float> block = x;
    block[10] = bad;
    cascade.process_block(block.data(), block.size(), 1);
    EXPECT_EQ(block[10], 0.0f);
    EXPECT_EQ(std::vector<float>(block.begin() + 11, block.end()), tail_from_zero);
  }
}

TEST(BiquadCascade, BlockAndSampleProcessingAgreeWithoutAllocating) {
  BiquadCascade a, b;
  std::vector<BiquadCoeffs> sections;
  // Centres run from 60 Hz to 6000 Hz as 60 times a square, with cuts and boosts of 3 dB
  // alternating.
  for (int i = 0; i < 10; ++i)
    sections.push_back(peaking(60.0 * (i + 1) * (i + 1), i % 2 ? 3 : -3, 1.4));
  a.load(sections, 2);
  b.load(sections, 2);
  auto x = test::sine(440, kCascadeRate, 256, 0.5);
  // Both buffers get their storage before the counting scope opens, so the test's own allocations
  // stay out of the count.
  std::vector<float> block = x, by_sample(x.size());
  {
    test::AllocationScope scope;
    a.process_block(block.data(), block.size(), 1);
    for (size_t i = 0; i < x.size(); ++i) by_sample[i] = b.process(x[i], 1);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(block, by_sample);
}

// Both channels side by side give bit for bit what each channel alone gives,
// a non-finite sample restarting only its own channel; with one channel the
// right passes unchanged; no allocation.
TEST(BiquadCascade, TwoLanesMatchOneChannelAtATime) {
  const std::vector<BiquadCoeffs> sections = {peaking(100, 6, 0.7), peaking(1000, -4, 2),
                                              peaking(8000, 3, 1), one_pole_lowpass()};
  std::vector<float> left = test::sine(440.0, kCascadeRate, 1000, 0.5);
  std::vector<float> right = test::sine(3000.0, kCascadeRate, 1000, 0.3);
  left[300] = std::numeric_limits<float>::infinity();
  BiquadCascade single, paired;
  single.load(sections, 2);
  paired.load(sections, 2);
  std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
  single.process_block(l1.data(), l1.size(), 0);
  single.process_block(r1.data(), r1.size(), 1);
  {
    test::AllocationScope scope;
    paired.process_stereo_block(l2.data(), r2.data(), 600);
    // The split at 600 makes the memories carry over between calls, since the reference processed
    // all 1000 frames in one call per channel.
    paired.process_stereo_block(l2.data() + 600, r2.data() + 600, 400);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(l2[300], 0.0f);
  EXPECT_NE(r2[300], 0.0f);

  BiquadCascade mono;
  mono.load(sections, 1);
  std::vector<float> l3 = left, r3 = right;
  mono.process_stereo_block(l3.data(), r3.data(), l3.size());
  EXPECT_EQ(l3, l1);
  EXPECT_EQ(r3, right);
}

}  // namespace
}  // namespace ondara
