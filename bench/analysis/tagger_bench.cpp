// The content tagger's front end on 4 s of 16 kHz audio (401 frames of 64
// log-mel values) and one inference of the embedded model on it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/tagger/content_tagger.h"
#include "audio/tagger/embedded_model.h"
#include "audio/tagger/log_mel.h"

namespace ondara {
namespace {

std::vector<float> four_seconds() {
  std::vector<float> x(64000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = 0.3f * std::sin(0.2f * float(i)) + 0.1f * std::sin(0.031f * float(i) * float(i % 977));
  }
  return x;
}

void BM_TaggerFrontEnd4s(benchmark::State& state) {
  LogMelFrontEnd front = LogMelFrontEnd::create();
  const auto x = four_seconds();
  std::vector<float> feats;
  for (auto _ : state) {
    front.compute(x, feats);
    benchmark::DoNotOptimize(feats.data());
  }
}
BENCHMARK(BM_TaggerFrontEnd4s)->Unit(benchmark::kMillisecond);

// The whole inference the tagger thread runs once a second on its longest
// input: front end and model, ONNX Runtime on one thread.
void BM_TaggerInference4s(benchmark::State& state) {
  auto tagger = ContentTagger::load(embedded_tagger_model());
  if (!tagger) {
    state.SkipWithError(tagger.error_text().c_str());
    return;
  }
  const auto x = four_seconds();
  for (auto _ : state) {
    auto tags = (*tagger)->infer(x);
    if (!tags) {
      state.SkipWithError(tags.error_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(tags->speech);
  }
}
BENCHMARK(BM_TaggerInference4s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondara
