// What the test signals and the tagger feed add to the audio thread, per
// 256-frame buffer at 48 kHz, as a share of the buffer's duration ("rt_pct":
// per cent of one core, counted in the thread's CPU time); and how long a
// spatial test noise takes to render on the command thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"
#include "audio/tagger_feed/tagger_feed.h"
#include "audio/test_signals/spatial_test_signals.h"
#include "audio/test_signals/tone_operations.h"
#include "realtime_share.h"

namespace ondara {
namespace {

constexpr size_t kFrames = 256;
constexpr double kRate = 48000.0;
constexpr double kBlockSeconds = kFrames / kRate;

EngineHandle engine_at_48k() {
  EngineHandle engine = make_engine_state();
  prepare_for_output(*engine, float(kRate), 2);
  return engine;
}

// Device buffers rendered one after another, timed as a share of real time.
void render_buffers(benchmark::State& state, const EngineHandle& engine) {
  std::vector<float> out(kFrames * 2);
  const OutputTarget device{engine, 2, float(kRate)};
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    render_output_block(device, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

// One device buffer in Tone mode: the generator, balances, conversion and
// meters. 0 calibration sine, 1 pulsed warble at a level, 2 band complex
// (eleven partials, the costliest), 3 masker and probe.
void BM_ToneBuffer(benchmark::State& state) {
  EngineHandle engine = engine_at_48k();
  switch (state.range(0)) {
    case 0:
      play_calibration_tone(*engine, 1000, 0, 0.5f);
      break;
    case 1:
      play_tone_at_db(*engine, 1000, -20, 0, ToneEar::Both);
      break;
    case 2:
      play_band_complex(*engine, 1000, 2, -20, 0);
      break;
    default:
      play_masker_probe(*engine, 500, -20, 2000, -30, 0);
      break;
  }
  render_buffers(state, engine);
}
BENCHMARK(BM_ToneBuffer)->DenseRange(0, 3);

// The idle buffer, for comparison: what the device frames cost without a
// generator.
void BM_IdleBuffer(benchmark::State& state) {
  EngineHandle engine = engine_at_48k();
  render_buffers(state, engine);
}
BENCHMARK(BM_IdleBuffer);

// The tagger feed's part of one processing block.
void BM_TaggerFeedBlock(benchmark::State& state) {
  TaggerFeed feed = TaggerFeed::create();
  SampleRing left = make_sample_ring(kFrames), right = make_sample_ring(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    ring_push(left, float(0.3 * std::sin(2 * M_PI * 440 * double(i) / kRate)));
    ring_push(right, float(0.3 * std::sin(2 * M_PI * 660 * double(i) / kRate)));
  }
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    push_captured_block(feed, left, right, true, kFrames);
    benchmark::DoNotOptimize(feed.ring.data.get());
  }
}
BENCHMARK(BM_TaggerFeedBlock);

// Rendering a 3 s test noise (fixed and moving) off the audio thread.
void BM_RenderSpatialSound3s(benchmark::State& state) {
  for (auto _ : state) {
    auto s = render_spatial_sound(float(kRate), 45, 0, 2, 0, 3000);
    benchmark::DoNotOptimize(s.left.data());
  }
}
BENCHMARK(BM_RenderSpatialSound3s)->Unit(benchmark::kMillisecond);

void BM_RenderSpatialMotion3s(benchmark::State& state) {
  for (auto _ : state) {
    auto s = render_spatial_motion(float(kRate), 2, 3000);
    benchmark::DoNotOptimize(s.left.data());
  }
}
BENCHMARK(BM_RenderSpatialMotion3s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondara
