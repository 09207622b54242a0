/*
 * Checks the stereo impulse response that is synthesized from an energy histogram: its length,
 * level, decay and repeatability. Most cases build a histogram with a known decay, pass it on
 * together with the bin of its earliest energy, and measure the two ear signals that come back.
 * One case takes its histogram from a traced room instead, and one checks by itself how energy is
 * shared among the listening directions.
 */
#include "audio/reverb/ir_synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/reverb/energy_histogram.h"
#include "audio/reverb/ray_tracer.h"
#include "audio/reverb/room_impulse_response.h"
#include "unit/audio/reverb/decay_measure.h"
#include "unit/audio/reverb/room_fixtures.h"

namespace ondara {
namespace {

constexpr float kSynthesisRate = 48000.0f;

// Energy decaying 60 dB per second in every band, arriving from straight
// ahead, from bin `first` on.
EnergyHistogram decaying_histogram(size_t first = 5) {
  EnergyHistogram h;
  for (size_t k = first; k < EnergyHistogram::kBins; ++k)
    for (size_t b = 0; b < kOctaveBands; ++b) {
      // The exponent −0.012 per bin is a loss of 0.12 dB; with 2 ms bins, 500 bins make one second
      // and 60 dB.
      const float e = std::pow(10.0f, -0.012f * float(k - first));
      h.bin(k)[b] = e;
      h.bin(k)[12 + b] = e;  // y′ = 1
    }
  return h;
}

bool silent(const std::vector<float>& x) {
  for (float v : x)
    if (v != 0.0f) return false;
  return true;
}

TEST(IrSynthesis, LengthsFollowTheLastEnergy) {
  const HrtfSetHandle hrtf = test::impulse_hrtf();
  const SynthesisParams params{kSynthesisRate, 0.0f, 0.25f};
  EnergyHistogram empty;
  const auto none = synthesize_room_ir(empty, 0, hrtf->directions, params);
  // Even without energy the response has a minimum length. The buffers run 64 samples past n: 928
  // samples fill 3.6 blocks of 256, hence 4 partitions. The longest case has 143968 samples, or
  // 562.4 blocks, hence 563.
  EXPECT_EQ(none.n, 864u);
  EXPECT_EQ(none.left.size(), 864u + 64u);
  EXPECT_TRUE(silent(none.left) && silent(none.right));
  EXPECT_EQ(partition_response(none.left, none.right).partitions, 4u);

  EnergyHistogram longest;
  longest.bin(EnergyHistogram::kBins - 1)[3] = 1.0f;
  const auto full = synthesize_room_ir(longest, 1498, hrtf->directions, params);
  EXPECT_EQ(full.n, 143904u);
  EXPECT_EQ(partition_response(full.left, full.right).partitions, 563u);

  // With wet level 0 the length still follows the histogram, but the samples are exactly zero.
  const auto dry = synthesize_room_ir(decaying_histogram(), 5, hrtf->directions, {kSynthesisRate, 0.0f, 0.0f});
  EXPECT_GT(dry.n, 864u);
  EXPECT_TRUE(silent(dry.left) && silent(dry.right));
}

TEST(IrSynthesis, SharesEnergyAmongTenDirections) {
  const std::array<float, 3> front = {0, 1, 0};
  // The values fit 0.1 + 0.2·cos(angle), floored at 0: 0° gives 0.3, 45° gives 0.2414, 90° gives
  // 0.1, and 135° would be negative and gives 0. They are not normalized to a sum of 1.
  const float expected[kVirtualDirections] = {0.3f, 0.2414f, 0.1f, 0.0f, 0.0f,
                                              0.0f, 0.1f,    0.2414f, 0.1f, 0.1f};
  for (size_t d = 0; d < kVirtualDirections; ++d)
    EXPECT_NEAR(direction_share(d, front, 0.0f), expected[d], 0.0005f) << "direction " << d;
  // Turned 90° to the right, direction 0 listens to the left.
  EXPECT_NEAR(direction_share(0, {-1, 0, 0}, 90.0f), 0.3f, 1e-6f);
  EXPECT_NEAR(direction_share(0, front, 90.0f), 0.1f, 1e-6f);
}

TEST(IrSynthesis, LevelFollowsWetLevelAndReverberationTime) {
  const HrtfSetHandle hrtf = test::impulse_hrtf(3);
  const auto histogram = decaying_histogram();
  const float rt60 = estimate_rt60(histogram, 2);
  // A decay near 1 s gives (1 / 0.8)^0.6 ≈ 1.143, inside the limits, so wet 0.25 aims at an
  // amplitude of 0.286. Power goes with its square, and the mean of both ears is what meets it.
  const float factor = std::min(1.35f, std::max(0.35f, std::pow(rt60 / 0.8f, 0.6f)));
  for (float wet : {0.25f, 1.0f}) {
    const auto ir = synthesize_room_ir(histogram, 5, hrtf->directions, {kSynthesisRate, 30.0f, wet});
    const float mean = (peak_band_power(ir.left, kSynthesisRate) + peak_band_power(ir.right, kSynthesisRate)) / 2;
    EXPECT_NEAR(mean / ((wet * factor) * (wet * factor)), 1.0f, 0.001f) << "wet " << wet;
  }
}

TEST(IrSynthesis, DecayMatchesTheHistogramInEveryOctave) {
  const HrtfSetHandle hrtf = test::impulse_hrtf();
  const auto ir = synthesize_room_ir(decaying_histogram(), 5, hrtf->directions, {kSynthesisRate, 0.0f, 0.5f});
  for (double centre : {500.0, 1000.0, 2000.0, 4000.0}) {
    EXPECT_NEAR(test::t30(ir.left, centre, kSynthesisRate), 1.0, 0.08) << centre << " Hz left";
    EXPECT_NEAR(test::t30(ir.right, centre, kSynthesisRate), 1.0, 0.08) << centre << " Hz right";
  }
}

TEST(IrSynthesis, TracedRoomDecaysLikeItsSlowestBand) {
  const HrtfSetHandle hrtf = test::impulse_hrtf();
  const auto traced = trace_room(test::initial_room());
  // The search starts at band 2, so 125 and 250 Hz are never chosen; they stay in `centres`
  // because it is indexed by band.
  size_t slowest = 2;
  for (size_t b = 2; b < kOctaveBands; ++b)
    if (estimate_rt60(traced.histogram, b) > estimate_rt60(traced.histogram, slowest)) slowest = b;
  const double centres[] = {125, 250, 500, 1000, 2000, 4000};
  const auto ir = synthesize_room_ir(traced.histogram, traced.earliest_bin, hrtf->directions,
                                     {kSynthesisRate, 0.0f, 0.25f});
  const double expected = estimate_rt60(traced.histogram, slowest);
  EXPECT_NEAR(test::t30(ir.left, centres[slowest], kSynthesisRate) / expected, 1.0, 0.1);
}

TEST(IrSynthesis, SameInputGivesTheSameBits) {
  const HrtfSetHandle hrtf = test::impulse_hrtf(2);
  const auto histogram = decaying_histogram(12);
  const auto a = synthesize_room_ir(histogram, 12, hrtf->directions, {44100.0f, 45.0f, 0.3f});
  const auto b = synthesize_room_ir(histogram, 12, hrtf->directions, {44100.0f, 45.0f, 0.3f});
  EXPECT_EQ(a.n, b.n);
  // memcmp is stricter than comparing floats: it also tells 0 from −0.
  EXPECT_EQ(0, std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)));
}

}  // namespace
}  // namespace ondara
