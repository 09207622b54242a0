// Personal EQ costs per 256-frame stereo block at 48 kHz (one block is
// 5.33 ms of audio): the 10-band cascade (goal under 0.3 % of one core, 16 µs)
// and the linear-phase filter (goal under 1 %, 53 µs); and designing a
// 10-band profile (goal under 50 µs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/engine/biquad_cascade.h"
#include "audio/eq/linear_phase_eq.h"
#include "audio/eq/main_eq_design.h"
#include "realtime_share.h"

namespace ondara {
namespace {

EqProfile ten_band_profile() {
  EqProfile p{"Bench", {}, ""};
  const float freqs[] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  const float gains[] = {4, 3, -2, 1.5f, -1, 2, -3, 4, 2.5f, -2};
  for (int i = 0; i < 10; ++i) {
    const auto type = i == 0   ? EqFilterType::lowshelf
                      : i == 9 ? EqFilterType::highshelf
                               : EqFilterType::peak;
    p.bands.push_back({freqs[i], gains[i], 1.2f, type});
  }
  return p;
}

std::vector<float> test_block(float sign) {
  std::vector<float> block(256);
  for (size_t i = 0; i < 256; ++i) block[i] = sign * 0.1f * static_cast<float>(i % 17);
  return block;
}

// Both channels side by side, as the chain runs them.
void BM_TenBandCascadeStereoBlock(benchmark::State& state) {
  BiquadCascade cascade;
  cascade.load(*eq_band_biquads(ten_band_profile().bands, 48000), 2);
  const auto left_in = test_block(1), right_in = test_block(-1);
  std::vector<float> left(256), right(256);
  RealtimeShare share{state, 256.0 / 48000.0};
  for (auto _ : state) {
    left = left_in;
    right = right_in;
    cascade.process_stereo_block(left.data(), right.data(), 256);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_TenBandCascadeStereoBlock);

// One channel after the other (the per-channel call), for comparison.
void BM_TenBandCascadeChannelByChannel(benchmark::State& state) {
  BiquadCascade cascade;
  cascade.load(*eq_band_biquads(ten_band_profile().bands, 48000), 2);
  const auto left_in = test_block(1), right_in = test_block(-1);
  std::vector<float> left(256), right(256);
  for (auto _ : state) {
    left = left_in;
    right = right_in;
    cascade.process_block(left.data(), 256, 0);
    cascade.process_block(right.data(), 256, 1);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_TenBandCascadeChannelByChannel);

void BM_LinearPhaseStereoBlock(benchmark::State& state) {
  auto eq = LinearPhaseEq::create();
  design_linear_phase_kernel(eq, ten_band_profile().bands);
  const auto left = test_block(1), right = test_block(-1);
  float sink = 0;
  RealtimeShare share{state, 256.0 / 48000.0};
  for (auto _ : state) {
    for (size_t i = 0; i < 256; ++i) sink += eq.process(left[i], 0);
    for (size_t i = 0; i < 256; ++i) sink += eq.process(right[i], 1);
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_LinearPhaseStereoBlock);

void BM_DesignTenBandProfile(benchmark::State& state) {
  const EqProfile profile = ten_band_profile();
  const std::vector<ToleranceLimit> limits = {{3000, 0}, {6000, 1.5f}};
  for (auto _ : state) benchmark::DoNotOptimize(design_main_eq(profile, limits, 48000));
}
BENCHMARK(BM_DesignTenBandProfile);

// The full design a profile change needs: cascade, headroom and the kernel.
void BM_DesignTenBandProfileWithKernel(benchmark::State& state) {
  const EqProfile profile = ten_band_profile();
  const std::vector<ToleranceLimit> limits = {{3000, 0}, {6000, 1.5f}};
  for (auto _ : state) {
    auto design = design_main_eq(profile, limits, 48000);
    benchmark::DoNotOptimize(design_linear_phase_kernel(design->bands, 48000));
  }
}
BENCHMARK(BM_DesignTenBandProfileWithKernel);

// The largest lists the commands accept (128 bands, 128 tolerance limits):
// the design must answer well within 100 ms and the cascade run in real time.
EqProfile largest_accepted_profile() {
  EqProfile p{"Largest", {}, ""};
  for (int i = 0; i < 128; ++i)
    p.bands.push_back({20.0f * std::pow(1000.0f, float(i) / 127.0f), (i % 2 ? 3.0f : -3.0f), 4.0f,
                       EqFilterType::peak});
  return p;
}

std::vector<ToleranceLimit> largest_accepted_limits() {
  std::vector<ToleranceLimit> limits;
  for (int i = 0; i < 128; ++i)
    limits.push_back({25.0f * std::pow(800.0f, float(i) / 127.0f), 6.0f});
  return limits;
}

void BM_DesignLargestAcceptedProfile(benchmark::State& state) {
  const EqProfile profile = largest_accepted_profile();
  const auto limits = largest_accepted_limits();
  for (auto _ : state) {
    auto design = design_main_eq(profile, limits, 48000);
    benchmark::DoNotOptimize(design_linear_phase_kernel(design->bands, 48000));
  }
}
BENCHMARK(BM_DesignLargestAcceptedProfile)->Unit(benchmark::kMillisecond);

void BM_LargestAcceptedCascadeStereoBlock(benchmark::State& state) {
  BiquadCascade cascade;
  cascade.load(*eq_band_biquads(largest_accepted_profile().bands, 48000), 2);
  const auto left_in = test_block(1), right_in = test_block(-1);
  std::vector<float> left(256), right(256);
  RealtimeShare share{state, 256.0 / 48000.0};
  for (auto _ : state) {
    left = left_in;
    right = right_in;
    cascade.process_block(left.data(), 256, 0);
    cascade.process_block(right.data(), 256, 1);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_LargestAcceptedCascadeStereoBlock);

}  // namespace
}  // namespace ondara
