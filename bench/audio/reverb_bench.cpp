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
#include "util/simd_level.h"

#if ONDARA_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace ondara {
namespace {

// Times the reverb's stages apart from each other. trace_room turns a room into an energy
// histogram and its earliest bin, synthesize_room_ir turns those into a response, and the
// convolver plays a partitioned response block by block. The convolver runs use noise as the
// response, so the partition count can be chosen freely. BM_ReverbReadFloor gives the memory cost
// to hold against BM_ReverbStep, and the layer separator is measured on its own.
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
  const RoomGeometry room = test::initial_room();
  for (auto _ : state) benchmark::DoNotOptimize(trace_room(room).earliest_bin);
}
BENCHMARK(BM_TraceInitialRoom)->Unit(benchmark::kMillisecond);

void BM_TraceBrickRoom(benchmark::State& state) {
  const RoomGeometry room = test::uniform_room(6, 8, 3, RoomMaterial::Brick);
  for (auto _ : state) benchmark::DoNotOptimize(trace_room(room).earliest_bin);
}
BENCHMARK(BM_TraceBrickRoom)->Unit(benchmark::kMillisecond);

void BM_SynthesizeInitialRoom(benchmark::State& state) {
  // Traced once outside the loop, so only the synthesis is timed.
  const auto traced = trace_room(test::initial_room());
  const HrtfSetHandle hrtf = build_hrtf_set(kRate);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        synthesize_room_ir(traced.histogram, traced.earliest_bin, hrtf->directions, {kRate, 0, 0.25f}).n);
}
BENCHMARK(BM_SynthesizeInitialRoom)->Unit(benchmark::kMillisecond);

void BM_SynthesizeLongest(benchmark::State& state) {
  // Energy in every bin up to the last, with a start at bin 0, leaves the synthesis no silent tail
  // to cut short.
  EnergyHistogram histogram;
  for (size_t k = 0; k < EnergyHistogram::kBins; ++k)
    for (size_t b = 0; b < kOctaveBands; ++b) histogram.bin(k)[b] = 1.0f, histogram.bin(k)[12 + b] = 0.5f;
  const HrtfSetHandle hrtf = build_hrtf_set(kRate);
  for (auto _ : state)
    benchmark::DoNotOptimize(synthesize_room_ir(histogram, 0, hrtf->directions, {kRate, 0, 0.25f}).n);
}
BENCHMARK(BM_SynthesizeLongest)->Unit(benchmark::kMillisecond);

// Arguments: partitions, whether every block crossfades, the rate (48 kHz
// unless given), whether the baseline
// build of the multiply-accumulate runs instead of the processor's best.
void BM_ReverbStep(benchmark::State& state) {
  const size_t partitions = size_t(state.range(0));
  const bool crossfade = state.range(1) != 0;
  const float rate = state.range(2) > 0 ? float(state.range(2)) : kRate;
  // The kernel choice is not tied to the convolver and outlasts this run, so it is set back after
  // the loop; otherwise later benchmarks would run on the baseline build too.
  force_baseline_kernels(state.range(3) != 0);
  // Declared before the convolver, which puts its replaced responses here, so that it is destroyed
  // after it.
  RetiredResponses retired;
  ReverbConvolver reverb(rate, retired);
  const auto response = noise(partitions * kBlock, 1);
  const RoomImpulseResponse ir = partition_response(response, response);
  reverb.install(std::make_unique<RoomImpulseResponse>(ir));
  // Installing over a response that is already there starts a crossfade.
  if (crossfade) reverb.install(std::make_unique<RoomImpulseResponse>(ir));
  const auto input = noise(kBlock, 2);
  std::vector<float> left(kBlock), right(kBlock);
  // Uses the run's own rate, not kBlockSeconds: at 192 kHz a block lasts 1.33 ms instead of 5.33
  // ms.
  RealtimeShare share{state, double(kBlock) / double(rate)};
  for (auto _ : state) {
    // A fade ends after some blocks, so a new one is started whenever none is running and every
    // measured block crossfades. install takes ownership, hence a new copy of ir each time;
    // freeing the retired responses first keeps them from piling up. Both happen while the timer
    // is paused.
    if (crossfade && !reverb.crossfading()) {
      state.PauseTiming();
      retired.free_all();
      reverb.install(std::make_unique<RoomImpulseResponse>(ir));
      state.ResumeTiming();
    }
    reverb.process_block(input.data(), kBlock, 0.5f, left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
  }
  force_baseline_kernels(false);
}
// A partition is 256 samples: 305 of them last 1.63 s at 48 kHz, as do 1219 at 192 kHz; 563 and
// 2250 are the same pair for 3 s.
BENCHMARK(BM_ReverbStep)
    ->Args({305, 0, 0, 0})
    ->Args({305, 0, 0, 1})
    ->Args({563, 0, 0, 0})
    ->Args({563, 1, 0, 0})
    ->Args({1219, 0, 192000, 0})
    ->Args({2250, 0, 192000, 0});

// The memory floor of a block of the convolution: one read of every float
// the multiply-accumulate reads (each partition's response of both ears and
// its slot of the delay line), summed in eight vector registers.
#if ONDARA_HAVE_AVX2_KERNELS
ONDARA_AVX2 float read_all(const float* data, size_t floats) {
  // Eight separate sums keep the additions from waiting on one another, so that loading sets the
  // pace. The loads need 32-byte alignment, and a tail of fewer than 64 floats is not read.
  __m256 s[8] = {};
  for (size_t i = 0; i + 64 <= floats; i += 64)
    for (size_t j = 0; j < 8; ++j) s[j] = _mm256_add_ps(s[j], _mm256_load_ps(data + i + 8 * j));
  for (size_t j = 1; j < 8; ++j) s[0] = _mm256_add_ps(s[0], s[j]);
  // One lane is enough, since the result only keeps the reads from being optimised away.
  return _mm256_cvtss_f32(s[0]);
}
#endif

void BM_ReverbReadFloor(benchmark::State& state) {
#if ONDARA_HAVE_AVX2_KERNELS
  const size_t partitions = size_t(state.range(0));
  // kResponseStep covers the response of both ears and 2 * kBinBlock the delay line slot, per bin
  // block of each partition.
  const size_t floats = partitions * kBinBlocks * (kResponseStep + 2 * kBinBlock);
  FftBuffer<float> data(floats, 0.001f);
  for (auto _ : state) benchmark::DoNotOptimize(read_all(data.data(), floats));
  state.counters["bytes"] = double(floats * sizeof(float));
#else
  state.SkipWithError("no AVX2 build");
#endif
}
BENCHMARK(BM_ReverbReadFloor)->Arg(305)->Arg(1219)->Arg(2250);

void BM_LayerSeparator(benchmark::State& state) {
  LayerSeparator sep(kRate);
  const int layers = int(state.range(0));
  // The layers differ in every argument but the third: layer 0 gets 60, 4000, -1 and 0, layer 15
  // gets 960, 11500, -1 and 1.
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
