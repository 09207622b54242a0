// Spatial blocks: building an HRTF set (cache bypassed) per rate and a
// personalised set, in milliseconds per build.
#include <benchmark/benchmark.h>

#include "audio/spatial/hrtf_set.h"
#include "audio/spatial/kmr1_table.h"
#include "audio/spatial/spatial_profile.h"

namespace ondara {
namespace {

void BM_BuildHrtfSet(benchmark::State& state) {
  const auto rate = static_cast<float>(state.range(0));
  for (auto _ : state) {
    auto set = build_hrtf_set_from_table(kmr1_table(), kKmr1Records, rate);
    benchmark::DoNotOptimize(set->directions.data());
  }
}
BENCHMARK(BM_BuildHrtfSet)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

void BM_PersonaliseHrtfSet(benchmark::State& state) {
  const auto base = build_hrtf_set(48000.0f);
  for (auto _ : state) {
    auto dirs = personalise_hrtf_set(*base, 0.1f, 0.8f, 1.2f);
    benchmark::DoNotOptimize(dirs.data());
  }
}
BENCHMARK(BM_PersonaliseHrtfSet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondara
