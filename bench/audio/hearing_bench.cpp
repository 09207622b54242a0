// Hearing processors per 256-frame stereo block at 48 kHz. The counter
// rt_pct is the share of one core the processor needs in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/hearing/dialogue_stage.h"
#include "audio/hearing/hearing_assist.h"
#include "audio/hearing/hearing_stage.h"
#include "realtime_share.h"

namespace ondara {
namespace {

// Sends one repeated block of quiet noise through the hearing assist, the hearing stage and the
// dialogue stage, and times each at 48 kHz. run_blocks is the shared loop: it takes a processor
// that is already set up, restores the input before each process_block call and gives the block's
// duration to RealtimeShare. The assist is also driven one sample at a time by a loop of its own,
// with the same settings and seeds, so its two figures can be compared.
constexpr double kRate = 48000.0;
constexpr size_t kBlock = 256;
// 256 / 48000 s is 5.33 ms, so a block that takes 53 µs needs about 1 % of a core.
constexpr double kBlockSeconds = kBlock / kRate;

// Quiet noise (about −40 dBFS): every band sits under its knee, so the assist
// does its most expensive work on every sample.
std::vector<float> quiet_noise(size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 0.01f);
  std::vector<float> x(frames);
  for (float& v : x) v = dist(rng);
  return x;
}

// Quiet noise through `processor` a stereo block at a time.
template <typename Processor>
void run_blocks(benchmark::State& state, Processor& processor, unsigned seed_l, unsigned seed_r) {
  const std::vector<float> in_l = quiet_noise(kBlock, seed_l), in_r = quiet_noise(kBlock, seed_r);
  std::vector<float> left(kBlock), right(kBlock);
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    // process_block works in place, so each pass starts from fresh copies. Without them one
    // block's output would be the next one's input, and gains of up to 20 dB would soon lift the
    // level out of the quiet range. The copies count in the measured time.
    std::copy(in_l.begin(), in_l.end(), left.begin());
    std::copy(in_r.begin(), in_r.end(), right.begin());
    processor.process_block(left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}

void BM_HearingAssistPerSample(benchmark::State& state) {
  HearingAssist assist;
  assist.configure({.gains_db = {12, 18, 20},
                    .enabled = true,
                    .mpo_db = std::vector<float>{-10, -12, -14},
                    .knee_db = -25.0f},
                   static_cast<float>(kRate));
  const std::vector<float> in_l = quiet_noise(kBlock, 1), in_r = quiet_noise(kBlock, 2);
  std::vector<float> left(kBlock), right(kBlock);
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    for (size_t n = 0; n < kBlock; ++n) {
      // The per-sample call leaves pre_gain to its caller, while run_blocks hands raw noise to the
      // block call. The last argument picks the channel.
      left[n] = assist.process(in_l[n] * assist.pre_gain, 0);
      right[n] = assist.process(in_r[n] * assist.pre_gain, 1);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_HearingAssistPerSample);

void BM_HearingAssistBlock(benchmark::State& state) {
  HearingAssist assist;
  assist.configure({.gains_db = {12, 18, 20},
                    .enabled = true,
                    .mpo_db = std::vector<float>{-10, -12, -14},
                    .knee_db = -25.0f},
                   static_cast<float>(kRate));
  run_blocks(state, assist, 1, 2);
}
BENCHMARK(BM_HearingAssistBlock);

void BM_HearingStageBlock(benchmark::State& state) {
  StageFit fit;
  fit.spl_offset.assign(kHearingBands, 100.0f);
  fit.gains_l.assign(kHearingBands, {20, 15, 10, 5, 0});
  fit.gains_r.assign(kHearingBands, {15, 12, 8, 4, 0});
  fit.mpo_l.assign(kHearingBands, 90.0f);
  fit.mpo_r.assign(kHearingBands, 95.0f);
  fit.attack_ms = 5.0f;
  fit.release_ms = 100.0f;
  HearingStage stage = HearingStage::create(static_cast<float>(kRate));
  // No return is needed after a refusal: once SkipWithError is set, the loop in run_blocks makes
  // no passes and the run is reported as an error.
  if (!stage.set_fit(true, fit).ok()) state.SkipWithError("fit refused");
  run_blocks(state, stage, 3, 4);
}
BENCHMARK(BM_HearingStageBlock);

void BM_DialogueStageBlock(benchmark::State& state) {
  DialogueStage stage;
  // A clarity shape of five bands, mixed in half way.
  ClarityShape shape{2.0f,
                     -3.0f,
                     -1.0f,
                     {{300, -2, 1}, {1000, 2, 1}, {2500, 4, 1.2f}, {4000, 3, 1.5f}, {6000, 2, 2}}};
  if (!stage.set_speech_clarity_shape(shape, static_cast<float>(kRate)).ok())
    state.SkipWithError("shape refused");
  stage.set_speech_clarity_amount(0.5f);
  run_blocks(state, stage, 5, 6);
}
BENCHMARK(BM_DialogueStageBlock);

}  // namespace
}  // namespace ondara
