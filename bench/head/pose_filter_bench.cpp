// One sensor packet as the tracker thread handles it, without the event: the
// shaping read under its lock, the latency read and the pose write under the
// engine lock (an engine on the in-memory device layer, not playing), the
// filter, and the status written under its lock. The others are one
// engine-lock hold each: the pose write alone, and the return to straight
// ahead with its room-scene push.
#include <benchmark/benchmark.h>

#include <mutex>

#include "audio/engine/audio_engine.h"
#include "head/engine_pose.h"
#include "head/head_tracker.h"
#include "platform/audio/simulated_device_layer.h"

namespace {

using namespace ondara;

std::shared_ptr<AudioEngine> idle_engine() {
  auto audio = platform::make_simulated_audio();
  platform::add_device(*audio, {"out", platform::DeviceDirection::Output, "Speakers", "out"});
  auto engine = AudioEngine::create(platform::make_simulated_device_layer(audio));
  return engine ? *engine : nullptr;
}

void BM_PoseFilterPacket(benchmark::State& state) {
  auto engine = idle_engine();
  if (!engine) return state.SkipWithError("no engine");
  const head::HeadPoseTarget pose = head::engine_head_pose_target(engine);
  head::HeadTrackerShared shared;
  head::PoseFilter filter;
  head::PoseInput in;
  const std::string name = "WH-1000XM5";
  double t = 0.0;
  float angle = 0.0f;
  for (auto _ : state) {
    {
      std::lock_guard lock(shared.shaping_mutex);
      in.shaping = shared.shaping;
    }
    in.recenter = shared.recenter_request.exchange(false);
    in.latency = pose.latency();
    angle += 0.01f;
    if (angle > 1.0f) angle = -1.0f;
    in.rotation = {0.01f, 0.02f, angle};
    in.velocity = {0.0f, 0.0f, 1.0f};
    in.time = (t += 0.01);
    const head::PoseOutput out = filter.step(in);
    pose.write(out.yaw, out.pitch);
    head::HeadTrackerStatus status{true, name, out.yaw, out.pitch, out.roll, std::nullopt, name};
    {
      std::lock_guard lock(shared.status_mutex);
      shared.status = status;
    }
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PoseFilterPacket);

void BM_HeadPoseEngineWrite(benchmark::State& state) {
  auto engine = idle_engine();
  if (!engine) return state.SkipWithError("no engine");
  const head::HeadPoseTarget pose = head::engine_head_pose_target(engine);
  float yaw = 0.0f;
  for (auto _ : state) {
    yaw = yaw > 170.0f ? -170.0f : yaw + 1.0f;
    pose.write(yaw, 1.0f);
  }
}
BENCHMARK(BM_HeadPoseEngineWrite);

void BM_HeadPoseResetWithScenePush(benchmark::State& state) {
  auto engine = idle_engine();
  if (!engine) return state.SkipWithError("no engine");
  SpatialState& s = engine->engine->state.spatial;
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (auto _ : state) {
    std::lock_guard lock(engine->engine->mutex);
    s.listener.sent_yaw = s.listener.scene_yaw = 30.0f;  // the worker last heard of a turned head
    head::apply_head_pose_locked(s, 0.0f, 0.0f, later);
  }
  if (s.room.scenes->sent() < static_cast<uint64_t>(state.iterations())) state.SkipWithError("no push");
}
BENCHMARK(BM_HeadPoseResetWithScenePush);

}  // namespace
