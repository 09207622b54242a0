// One 256-frame stereo block at 48 kHz through each output-protection and
// filter stage, reported as a share of one core's real time (a block lasts
// 256/48000 s = 5.333 ms): the counter "rt_pct".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/engine/biquad_cascade.h"
#include "audio/engine/loud_guard.h"
#include "audio/engine/peak_limiter.h"
#include "realtime_share.h"

namespace ondara {
namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 256;
constexpr double kBlockSeconds = kBlock / kRate;

// Programme with bursts: a 1 kHz tone with noise whose level jumps every
// block, so the guard and the limiter keep acting.
std::vector<float> programme(size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    // Blocks 0 to 2 peak at no more than 0.3 and block 3 (frames 768 to 1023) at no more than 3.0,
    // since tone and noise add up to at most 0.7 + 0.3. The pattern then repeats, and 64 blocks
    // hold it a whole number of times.
    const float level = (i / kBlock) % 4 == 3 ? 3.0f : 0.3f;
    x[i] = level * (0.7f * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate)) + noise(rng));
  }
  return x;
}

// Returns the three feed-forward terms, then the two feedback terms, all divided by a0 so that the
// leading feedback term is 1 and need not be stored. The gain is halved in the exponent because
// the response at freq is a squared: 4 dB gives a = 1.259 and a gain of 1.585. q must not be zero.
BiquadCoeffs peaking(double freq, double gain_db, double q) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w = 2.0 * M_PI * freq / kRate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha / a;
  return BiquadCoeffs{float((1.0 + alpha * a) / a0), float(-2.0 * std::cos(w) / a0),
                      float((1.0 - alpha * a) / a0), float(-2.0 * std::cos(w) / a0),
                      float((1.0 - alpha / a) / a0)};
}

void BM_BiquadCascade10Bands(benchmark::State& state) {
  BiquadCascade cascade;
  std::vector<BiquadCoeffs> sections;
  // Ten bands an octave apart, from 31.25 Hz to 31.25 * 512 = 16000 Hz, which stays below half the
  // sample rate. Even bands cut by 3 dB and odd ones boost by 4 dB.
  for (int i = 0; i < 10; ++i)
    sections.push_back(peaking(31.25 * std::pow(2.0, i), i % 2 ? 4.0 : -3.0, 1.41));
  cascade.load(sections, 2);
  const auto source_l = programme(kBlock * 64, 1), source_r = programme(kBlock * 64, 2);
  std::vector<float> l(kBlock), r(kBlock);
  size_t block = 0;
  // Declared after the signals are made, since its clock starts on construction; the destructor
  // writes the counter when the function returns.
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    // Walks the 64 prepared blocks and wraps: the last starts at 63 * 256 = 16128 and ends exactly
    // at the vector's 16384 frames.
    const size_t at = (block++ % 64) * kBlock;
    // The cascade works in place, so each block is copied afresh; otherwise it would filter its
    // own output again. The copies count in the measured share.
    std::copy_n(source_l.begin() + at, kBlock, l.begin());
    std::copy_n(source_r.begin() + at, kBlock, r.begin());
    cascade.process_block(l.data(), kBlock, 0);
    cascade.process_block(r.data(), kBlock, 1);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_BiquadCascade10Bands);

// Stage needs a process call that takes one left and one right sample and returns a pair. The
// caller owns the stage, whose state carries over from block to block.
template <typename Stage>
void run_stereo_stage(benchmark::State& state, Stage& stage) {
  const auto source_l = programme(kBlock * 64, 1), source_r = programme(kBlock * 64, 2);
  size_t block = 0;
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    const size_t at = (block++ % 64) * kBlock;
    float sum = 0.0f;
    for (size_t i = 0; i < kBlock; ++i) {
      auto [l, r] = stage.process(source_l[at + i], source_r[at + i]);
      // Both outputs feed the sum, so the compiler can't drop either channel's work.
      sum += l + r;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_LoudGuard(benchmark::State& state) {
  LoudGuard guard;
  run_stereo_stage(state, guard);
}
BENCHMARK(BM_LoudGuard);

void BM_PeakLimiter(benchmark::State& state) {
  PeakLimiter limiter;
  run_stereo_stage(state, limiter);
}
BENCHMARK(BM_PeakLimiter);

// The guard and the limiter as the chain runs them (process_block), on a
// steady programme at a quarter of full scale: the held-gain paths.
template <typename Stage>
void run_steady_blocks(benchmark::State& state, Stage& stage) {
  std::vector<float> left(kBlock * 64), right(kBlock * 64);
  for (size_t i = 0; i < left.size(); ++i) {
    // The channels carry different tones, and no sample exceeds 0.25 in size, even where block 63
    // wraps to block 0.
    left[i] = 0.25f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
    right[i] = 0.25f * float(std::sin(2.0 * M_PI * 660.0 * double(i) / kRate));
  }
  std::vector<float> l(kBlock), r(kBlock);
  size_t block = 0;
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    const size_t at = (block++ % 64) * kBlock;
    std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), kBlock, l.begin());
    std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), kBlock, r.begin());
    stage.process_block(l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
}

void BM_LoudGuardSteadyBlocks(benchmark::State& state) {
  LoudGuard guard;
  run_steady_blocks(state, guard);
}
BENCHMARK(BM_LoudGuardSteadyBlocks);

void BM_PeakLimiterSteadyBlocks(benchmark::State& state) {
  PeakLimiter limiter;
  run_steady_blocks(state, limiter);
}
BENCHMARK(BM_PeakLimiterSteadyBlocks);

}  // namespace
}  // namespace ondara
