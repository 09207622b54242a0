// Cost of one 256-frame block at 48 kHz stereo, per stage and for the whole
// chain, reported as a share of the block's real-time duration ("rt_pct": per
// cent of one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "../../tests/unit/audio/reverb/room_fixtures.h"
#include "audio/engine/engine_state.h"
#include "audio/engine/processing_block.h"
#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"
#include "audio/spatial/early_reflections.h"
#include "audio/spatial/room_operations.h"
#include "ondara_arrangement.h"
#include "realtime_share.h"

namespace ondara {
namespace {

constexpr size_t kFrames = 256;
constexpr double kRate = 48000.0;
constexpr double kBlockSeconds = kFrames / kRate;

// Programme-like input: two tones and a little noise-like detune per side.
std::vector<float> interleaved_input() {
  std::vector<float> x(kFrames * 2);
  for (size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    x[2 * i] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 55 * t));
    x[2 * i + 1] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 70 * t));
  }
  return x;
}

EngineHandle processing_engine() {
  EngineHandle engine = make_engine_state();
  prepare_for_output(*engine, static_cast<float>(kRate), 2);
  engine->state.mode = EngineMode::Processing;
  engine->state.input_channels = 2;
  engine->state.bass_on = true;
  engine->state.bass_amount = 0.5f;
  return engine;
}

// Capture callback, processing block and the device frames (balances,
// conversion, meters): what one 256-frame buffer of passthrough costs.
void BM_WholeChain(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  const auto input = interleaved_input();
  std::vector<float> output(kFrames * 2);
  const CaptureTarget capture{engine, 2};
  const OutputTarget device{engine, 2, static_cast<float>(kRate)};
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    push_captured_frames(capture, input.data(), input.size());
    render_output_block(device, output.data(), output.size());
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(BM_WholeChain);

// Capture and render of one 256-frame buffer, repeated.
void measure_chain(benchmark::State& state, const EngineHandle& engine) {
  const auto input = interleaved_input();
  std::vector<float> output(kFrames * 2);
  const CaptureTarget capture{engine, 2};
  const OutputTarget device{engine, 2, static_cast<float>(kRate)};
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    push_captured_frames(capture, input.data(), input.size());
    render_output_block(device, output.data(), output.size());
    benchmark::DoNotOptimize(output.data());
  }
}

// The same with the spatial stage on (upmix natural in the initial room),
// the room reverb gated off.
void BM_WholeChainUpmixNatural(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  engine->state.spatial.upmixer.mode = UpmixMode::Natural;
  engine->state.spatial.room.reverb_amount = 0.0f;
  measure_chain(state, engine);
}
BENCHMARK(BM_WholeChainUpmixNatural);

// And with the room reverb playing the initial room's traced response
// (305 partitions at 48 kHz).
void BM_WholeChainUpmixNaturalReverb(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  EngineState& s = engine->state;
  s.spatial.upmixer.mode = UpmixMode::Natural;
  RoomReverb& reverb = *s.spatial.reverb.room;
  reverb.scenes()->send({test::initial_room(), s.spatial.upmixer.hrtf, static_cast<float>(kRate), 0.0f, 0.25f});
  if (!reverb.link()->wait_posted(1, std::chrono::seconds(60))) {
    state.SkipWithError("no room response");
    return;
  }
  measure_chain(state, engine);
  if (!reverb.convolver().has_response()) state.SkipWithError("the response was not installed");
}
BENCHMARK(BM_WholeChainUpmixNaturalReverb);

// "The Ondara" arrangement.
void BM_WholeChainThirteenObjects(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  engine->state.spatial.upmixer.mode = UpmixMode::Natural;
  add_ondara_arrangement(*engine, 2.5f);
  measure_chain(state, engine);
}
BENCHMARK(BM_WholeChainThirteenObjects);

// One rebuild of the arrangement's reflections (13 objects x 24 images, each
// path's occlusion through the room's boxes): a studio of 9 x 7 x 3.5 m with
// 8 pieces of furniture, the objects 2.5 m from the listener. Microseconds
// per rebuild.
void BM_ThirteenObjectsReflectionRebuild(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  if (!set_virtual_room(*engine, R"({"width":9,"length":7,"height":3.5,)"
                                 R"("absorption":{"walls":"panel","floor":"wood","ceiling":"plaster"},)"
                                 R"("listener":{"x":4.5,"y":3.5,"z":1.7,"azimuth":0},"sources":[],"objects":[)"
                                 R"([3,5.4,0,3,1,0.85,"wood"],[3,0.3,0,3,1,0.85,"fabric"],)"
                                 R"([0.3,5.8,0,0.6,0.7,1.8,"wood"],[8.1,5.8,0,0.6,0.7,1.8,"wood"],)"
                                 R"([2,6.9,0.9,5,0.05,1.4,"glass"],[0.5,2.5,0,0.5,0.5,1.2,"wood"],)"
                                 R"([8,2.5,0,0.5,0.5,1.2,"wood"],[1,1,3.3,3.5,3,0.15,"panel"]]})")) {
    state.SkipWithError("the studio was refused");
    return;
  }
  SpatialState& s = engine->state.spatial;
  s.upmixer.mode = UpmixMode::Natural;
  add_ondara_arrangement(*engine, 2.5f);
  // One block gives every object its render point.
  const auto input = interleaved_input();
  std::vector<float> output(kFrames * 2);
  push_captured_frames({engine, 2}, input.data(), input.size());
  render_output_block({engine, 2, static_cast<float>(kRate)}, output.data(), output.size());
  const ObjectMixer& m = s.objects;
  std::vector<ReflectionKey> keys;
  for (size_t k = 0; k < m.dry_count; ++k) keys.push_back({m.dry[k]->id, m.dry[k]->render.render_point});
  if (keys.size() != 13 || m.boxes.size() != 8) {
    state.SkipWithError("the arrangement or the boxes are missing");
    return;
  }
  for (auto _ : state) {
    rebuild_object_reflections(s, keys);
    benchmark::DoNotOptimize(s.reflections.paths.data());
  }
  state.counters["paths"] = static_cast<double>(s.reflections.paths.size());
}
BENCHMARK(BM_ThirteenObjectsReflectionRebuild)->Unit(benchmark::kMicrosecond);

void BM_BassEnhancer(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  EngineState& s = engine->state;
  const auto input = interleaved_input();
  for (size_t i = 0; i < kFrames; ++i) {
    s.block_l[i] = input[2 * i];
    s.block_r[i] = input[2 * i + 1];
  }
  RealtimeShare share{state, kBlockSeconds};
  for (auto _ : state) {
    run_bass_enhancer(s, kFrames);
    benchmark::DoNotOptimize(s.block_l.data());
  }
}
BENCHMARK(BM_BassEnhancer);

}  // namespace
}  // namespace ondara
