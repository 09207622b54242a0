// Room reverb: the worker's trace and synthesis (milliseconds per run) and the
// audio thread's convolution and layer separator per 256-frame block at
// 48 kHz (rt_pct: share of one core needed in real time).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../../tests/unit/audio/reverb/room_fixtures.h"
#include "audio/layers/layer_separator.h"
#include "audio/reverb/ir_synthesis.h"
#include "audio/reverb/ray_tracer.h"
#include "audio/reverb/reverb_convolver.h"
#include "audio/spatial/hrtf_set.h"
#include "realtime_share.h"

namespace ondara {
namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 256;
constexpr double kBlockSeconds = kBlock / double(kRate);

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(gen);
  return x;
}

void BM_TraceInitialRoom(benchmark::State& state) {
  const TraceRoom room = test::initial_room();
  for (auto _ : state) benchmark::DoNotOptimize(trace_room(room).earliest_bin);
}
BENCHMARK(BM_TraceInitialRoom)->Unit(benchmark::kMillisecond);

void BM_TraceBrickRoom(benchmark::State& state) {
  const TraceRoom room = test::uniform_room(6, 8, 3, test::kBrick);
  for (auto _ : state) benchmark::DoNotOptimize(trace_room(room).earliest_bin);
}
BENCHMARK(BM_TraceBrickRoom)->Unit(benchmark::kMillisecond);

void BM_SynthesizeInitialRoom(benchmark::State& state) {
  const auto traced = trace_room(test::initial_room());
  const HrtfSetHandle hrtf = build_hrtf_set(kRate);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        synthesize_room_ir(traced.histogram, traced.earliest_bin, hrtf->directions, {kRate, 0, 0.25f}).n);
}
BENCHMARK(BM_SynthesizeInitialRoom)->Unit(benchmark::kMillisecond);

void BM_SynthesizeLongest(benchmark::State& state) {
  EnergyHistogram histogram;
  for (size_t k = 0; k < EnergyHistogram::kBins; ++k)
    for (size_t b = 0; b < kOctaveBands; ++b) histogram.bin(k)[b] = 1.0f, histogram.bin(k)[12 + b] = 0.5f;
  const HrtfSetHandle hrtf = build_hrtf_set(kRate);
  for (auto _ : state)
    benchmark::DoNotOptimize(synthesize_room_ir(histogram, 0, hrtf->directions, {kRate, 0, 0.25f}).n);
}
BENCHMARK(BM_SynthesizeLongest)->Unit(benchmark::kMillisecond);

// Arguments: partitions, whether every block crossfades.
void BM_ReverbStep(benchmark::State& state) {
  const size_t partitions = size_t(state.range(0));
  const bool crossfade = state.range(1) != 0;
  RetiredResponses retired;
  ReverbConvolver reverb(kRate, retired);
  const auto response = noise(partitions * kBlock, 1);
  const RoomImpulseResponse ir = partition_response(response, response);
  reverb.install(std::make_unique<RoomImpulseResponse>(ir));
  if (crossfade) reverb.install(std::make_unique<RoomImpulseResponse>(ir));
  const auto input = noise(kBlock, 2);
  std::vector<float> left(kBlock), right(kBlock);
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    if (crossfade && !reverb.crossfading()) {
      state.PauseTiming();
      retired.free_all();
      reverb.install(std::make_unique<RoomImpulseResponse>(ir));
      state.ResumeTiming();
    }
    reverb.process_block(input.data(), kBlock, 0.5f, left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_ReverbStep)->Args({305, 0})->Args({563, 0})->Args({563, 1});

void BM_LayerSeparator(benchmark::State& state) {
  LayerSeparator sep(kRate);
  const int layers = int(state.range(0));
  for (int i = 0; i < layers; ++i)
    sep.add_layer(60.0f * float(i + 1), 4000.0f + 500.0f * float(i), 1.0f, int8_t(i % 3 - 1), uint8_t(i % 2));
  const auto left = noise(kBlock, 3), right = noise(kBlock, 4);
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    sep.process(left, right);
    benchmark::DoNotOptimize(sep.layers().data());
  }
}
BENCHMARK(BM_LayerSeparator)->Arg(4)->Arg(16);

}  // namespace
}  // namespace ondara
