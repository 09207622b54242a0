// One sensor packet through the pose filter, as the tracker thread runs it
// (shaping read under its lock, the filter, the status written under its
// lock), without the event.
#include <benchmark/benchmark.h>

#include <mutex>

#include "head/head_tracker.h"

namespace {

void BM_PoseFilterPacket(benchmark::State& state) {
  ondara::head::HeadTrackerShared shared;
  ondara::head::PoseFilter filter;
  ondara::head::PoseInput in;
  in.latency = 0.07f;
  double t = 0.0;
  float angle = 0.0f;
  for (auto _ : state) {
    {
      std::lock_guard lock(shared.shaping_mutex);
      in.shaping = shared.shaping;
    }
    angle += 0.01f;
    if (angle > 1.0f) angle = -1.0f;
    in.rotation = {0.01f, 0.02f, angle};
    in.velocity = {0.0f, 0.0f, 1.0f};
    in.time = (t += 0.01);
    const ondara::head::PoseOutput out = filter.step(in);
    {
      std::lock_guard lock(shared.status_mutex);
      shared.status.yaw = out.yaw;
      shared.status.pitch = out.pitch;
      shared.status.roll = out.roll;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PoseFilterPacket);

}  // namespace
