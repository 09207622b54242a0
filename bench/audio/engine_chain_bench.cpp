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
#include "audio/spatial/mixer_operations.h"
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

// The same with the spatial stage on (upmix natural in the initial room).
void BM_WholeChainUpmixNatural(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  engine->state.spatial.upmixer.mode = UpmixMode::Natural;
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
  reverb.send({test::initial_room(), s.spatial.upmixer.hrtf, {static_cast<float>(kRate), 0.0f, 0.25f}});
  if (!reverb.link()->wait_posted(1, std::chrono::seconds(60))) {
    state.SkipWithError("no room response");
    return;
  }
  measure_chain(state, engine);
  if (!reverb.convolver().has_response()) state.SkipWithError("the response was not installed");
}
BENCHMARK(BM_WholeChainUpmixNaturalReverb);

// "The Ondara" arrangement: 13 mixer objects around the listener, 4 overhead.
void BM_WholeChainThirteenObjects(benchmark::State& state) {
  EngineHandle engine = processing_engine();
  engine->state.spatial.upmixer.mode = UpmixMode::Natural;
  struct Speaker {
    const char* role;
    float azimuth, elevation;
  };
  const Speaker speakers[] = {{"center", 0, 0},       {"direct_l", -30, 0},  {"direct_r", 30, 0},
                              {"ambient_l", -60, 0},  {"ambient_r", 60, 0},  {"ambient_l", -90, 0},
                              {"ambient_r", 90, 0},   {"ambient_l", -135, 0}, {"ambient_r", 135, 0},
                              {"height_l", -45, 45},  {"height_r", 45, 45},  {"ambient_l", -135, 45},
                              {"ambient_r", 135, 45}};
  for (const Speaker& sp : speakers) {
    const uint32_t id = *create_audio_source(*engine, "s", "mono", sp.role);
    set_source_3d_position(*engine, id, sp.azimuth, sp.elevation, 2.5f);
  }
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
BENCHMARK(BM_WholeChainThirteenObjects);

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
