// One capture-mixer pass: eight fresh sources summed into the engine's rings,
// call mode on with one source on a call.
#include <benchmark/benchmark.h>

#include "capture/call_detection.h"
#include "capture/capture_mixer.h"

namespace ondara {
namespace {

void BM_CaptureMixerPass(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  // Sources live in this struct across all passes, so each iteration refills the same eight rather
  // than building them again.
  CaptureShared shared;
  EngineHandle engine = make_engine_state();
  MixerState mixer;
  std::vector<std::string> lines;
  call_detection_on().store(true);
  set_on_call_mark(3, true);
  // This one time stamps the sources and goes into every pass, so no source grows older however
  // long the run lasts.
  const auto now = CaptureClock::now();
  for (uint32_t pid = 1; pid <= 8; ++pid) {
    shared.sources.push_back(CaptureSource{{}, {}, now, pid, true});
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& s : shared.sources) {
      s.left.assign(frames, 0.1f);
      s.right.assign(frames, 0.1f);
    }
    {
      // The lock ends with this block, before mix_pass is handed the same engine.
      std::lock_guard lock(engine->mutex);
      for (SampleRing* r : {&engine->state.capture_l, &engine->state.capture_r,
                            &engine->state.call_l, &engine->state.call_r}) {
        ring_clear(*r);
      }
    }
    lines.clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(mix_pass(mixer, shared, *engine, 48000, now, lines));
  }
  // These switches are reached through free functions, not through shared or engine, so they are
  // reset before the next frame count runs.
  call_detection_on().store(false);
  clear_on_call_pids();
}
BENCHMARK(BM_CaptureMixerPass)->Arg(480)->Arg(2400);

}  // namespace
}  // namespace ondara
