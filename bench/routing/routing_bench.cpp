// The default-volume watcher's poll against the sound server PULSE_SERVER
// names (skipped without one; scripts/private-sound.sh starts a private one),
// and name matching over 16 endpoints, which every volume command repeats.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/routing/pulse_routing_layer.h"
#include "platform/routing/simulated_routing_layer.h"
#include "routing/endpoint_volume.h"
#include "routing/volume_watcher.h"

namespace ondara {
namespace {

void BM_DefaultVolumePoll(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("PULSE_SERVER is not set");
    return;
  }
  const platform::RoutingLayer routing = platform::make_pulse_routing_layer();
  if (!read_default_output_volume(routing)) {
    state.SkipWithError("no sound server answers");
    return;
  }
  VolumeMemory memory = remember_reading(*read_default_output_volume(routing));
  AppHandle app;
  for (auto _ : state) poll_default_volume(memory, app, routing);
}
BENCHMARK(BM_DefaultVolumePoll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchEndpointByName(benchmark::State& state) {
  auto sim = platform::make_simulated_routing();
  for (int i = 0; i < 16; ++i) {
    platform::SimulatedSink s;
    s.sink.name = "sink" + std::to_string(i);
    s.sink.description = "Lautsprecher Ära Nummer " + std::to_string(i);
    platform::add_sink(*sim, s);
  }
  const platform::RoutingLayer routing = platform::make_simulated_routing_layer(sim);
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_endpoint_volume_scalar(routing, "ära nummer 15"));
  }
}
BENCHMARK(BM_MatchEndpointByName)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondara
