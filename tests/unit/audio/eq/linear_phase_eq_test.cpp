/*
 * Pushes impulses, sines and noise sample by sample through a LinearPhaseEq and checks its delay,
 * symmetry, magnitude and allocations. A filter fresh from create is a pure delay until a kernel
 * is designed into it. Output trails input by kLinearPhaseLatency samples, so comparisons between
 * the two are shifted by that amount. The magnitude is held against the biquad cascade designed
 * from the same bands.
 */
#include "audio/eq/linear_phase_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/eq/biquad_design.h"
#include "eq_measure.h"
#include "support/alloc_counter.h"

namespace ondara {
namespace {

// Advances one channel only and continues from whatever history the filter holds; call reset_state
// first for an independent run.
std::vector<float> run(LinearPhaseEq& eq, const std::vector<float>& in, size_t channel) {
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = eq.process(in[i], channel);
  return out;
}

std::vector<float> impulse(size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

// The 30000 Hz band lies above half of the 48000 Hz rate, so the biquad design must cope with it
// and the kernel must still match.
const std::vector<EqBand> kProfile = {
    {80, 4, 0.7f, EqFilterType::lowshelf},    {200, -3, 1, EqFilterType::peak},
    {1000, 6, 1, EqFilterType::peak},         {3000, -4, 2, EqFilterType::peak},
    {8000, 5, 0.7f, EqFilterType::highshelf}, {30000, 3, 1, EqFilterType::peak},
};

TEST(LinearPhaseEq, ImpulseLeavesExactly766SamplesLater) {
  for (bool designed : {false, true}) {
    auto eq = LinearPhaseEq::create();
    if (designed) {
      // A flat band list designs the same pure delay.
      const EqBand flat{1000, 0, 1, EqFilterType::peak};
      design_linear_phase_kernel(eq, std::span(&flat, 1));
    }
    for (size_t channel : {0u, 1u}) {
      auto out = run(eq, impulse(4096), channel);
      // The start is exactly zero; later samples get a tolerance because the convolution may leave
      // rounding residue. Channel 1 passes this after channel 0 has run, so the channels do not
      // share history.
      for (size_t i = 0; i < 255; ++i) ASSERT_EQ(out[i], 0.0f) << i;
      for (size_t i = 0; i < out.size(); ++i) {
        if (i == kLinearPhaseLatency) {
          EXPECT_NEAR(out[i], 1.0f, 1e-5f);
        } else {
          ASSERT_NEAR(out[i], 0.0f, 1e-5f) << designed << " " << i;
        }
      }
    }
  }
}

// Every frequency is delayed alike: the response is symmetric about 766.
TEST(LinearPhaseEq, DesignedResponseIsSymmetricAboutTheLatency) {
  auto eq = LinearPhaseEq::create();
  design_linear_phase_kernel(eq, kProfile);
  auto out = run(eq, impulse(4096), 0);
  double energy = 0, asymmetry = 0;
  for (size_t k = 0; k <= kLinearPhaseCentreTap; ++k) {
    energy += double(out[kLinearPhaseLatency + k]) * out[kLinearPhaseLatency + k];
    const double d = out[kLinearPhaseLatency + k] - out[kLinearPhaseLatency - k];
    asymmetry += d * d;
  }
  // The squared differences must stay below 1e-10 of the energy, which is about 1e-5 in amplitude.
  EXPECT_LT(asymmetry, 1e-10 * energy);
  for (size_t i = kLinearPhaseLatency + kLinearPhaseCentreTap + 1; i < out.size(); ++i)
    ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
}

TEST(LinearPhaseEq, MagnitudeMatchesTheBiquadDesignFrom50HzTo16kHz) {
  const float rate = 48000;
  auto eq = LinearPhaseEq::create();
  // This design overload takes no rate, so it is set on the filter beforehand.
  eq.sample_rate = rate;
  design_linear_phase_kernel(eq, kProfile);
  auto sections = eq_band_biquads(kProfile, rate);
  ASSERT_TRUE(sections.ok());
  for (double f = 50; f <= 16000; f *= std::pow(2.0, 1.0 / 3.0)) {
    // Clears the tail of the previous sine, which would otherwise leak into this reading.
    eq.reset_state();
    const size_t n = 24000;
    auto in = test::sine(f, rate, n);
    auto out = run(eq, in, 1);
    // Lines the windows up: input sample 12000 - 766 = 11234 leaves the filter at 12000, where the
    // output window starts.
    std::span<const float> in_tail(in.data() + n / 2 - kLinearPhaseLatency, n / 2);
    std::span<const float> out_tail(out.data() + n / 2, n / 2);
    const double fir_db = test::to_db(test::gain_at(in_tail, out_tail, f, rate));
    EXPECT_NEAR(fir_db, test::measured_db(*sections, f, rate), 0.5) << f << " Hz";
  }
}

TEST(LinearPhaseEq, ResetStateRestartsWith255ZerosAndKeepsTheKernel) {
  auto eq = LinearPhaseEq::create();
  const EqBand boost{1000, 6, 1, EqFilterType::peak};
  design_linear_phase_kernel(eq, std::span(&boost, 1));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-1, 1);
  // Alternating channels leaves noise in both histories for the reset to clear.
  for (int i = 0; i < 1000; ++i) eq.process(noise(rng), i % 2);
  eq.reset_state();
  auto in = test::sine(1000, 48000, 24000);
  auto out = run(eq, in, 0);
  for (size_t i = 0; i < 255; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  std::span<const float> in_tail(in.data() + 12000 - kLinearPhaseLatency, 12000);
  std::span<const float> out_tail(out.data() + 12000, 12000);
  // Reading 6 dB shows that the kernel survived; a pure delay would read 0 dB.
  EXPECT_NEAR(test::to_db(test::gain_at(in_tail, out_tail, 1000, 48000)), 6.0, 0.1);
}

TEST(LinearPhaseEq, ProcessingAndLoadingAKernelNeverAllocate) {
  auto eq = LinearPhaseEq::create();
  // Designed before the counter starts, so only processing, loading and resetting are held to zero
  // allocations.
  const auto kernel = design_linear_phase_kernel(kProfile, 48000);
  test::AllocationScope scope;
  for (int i = 0; i < 4096; ++i) {
    eq.process(0.25f, 0);
    eq.process(-0.25f, 1);
  }
  eq.load_kernel(kernel);
  eq.reset_state();
  eq.reset_identity();
  for (int i = 0; i < 1024; ++i) eq.process(0.25f, 0);
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace ondara
