/*
 * Polls the default output and emits an event when its mute state or whole percent differs from
 * the remembered one. The thread's first reading seeds the memory, and each later tick goes
 * through poll_default_volume. Comparing rounded percents keeps small movements quiet: 0.501 and
 * 0.504 are both 50.
 */
#include "routing/volume_watcher.h"

#include <cmath>
#include <limits>

#include "util/json/writer.h"

namespace ondara {

int32_t volume_percent(float volume) {
  const float percent = std::round(volume * 100.0f);
  // The checks come before the cast because converting a NaN or an out-of-range float to an
  // integer is undefined. The bound is 2^31 because the largest int32_t has no exact float.
  if (std::isnan(percent)) return 0;
  if (percent >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (percent <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

VolumeMemory remember_reading(const DefaultOutputVolume& reading) {
  return VolumeMemory{reading.muted, volume_percent(reading.volume)};
}

bool volume_reading_changed(const VolumeMemory& memory, const DefaultOutputVolume& reading) {
  return !memory.muted || *memory.muted != reading.muted ||
         memory.percent != volume_percent(reading.volume);
}

std::string default_volume_payload(const DefaultOutputVolume& reading) {
  JsonOut out;
  out.begin_object();
  out.key("muted");
  out.boolean(reading.muted);
  out.key("name");
  out.string(reading.name);
  out.key("volume");
  out.f64(static_cast<double>(reading.volume));
  out.end_object();
  return std::move(out.text);
}

void poll_default_volume(VolumeMemory& memory, const AppHandle& app,
                         const platform::RoutingLayer& routing) {
  auto reading = read_default_output_volume(routing);
  if (!reading || !volume_reading_changed(memory, *reading)) return;
  if (app.emit) (void)app.emit("default-volume-changed", default_volume_payload(*reading));
  // Stored whatever the emit answered, so an event that could not be posted is not tried again on
  // the next tick.
  memory = remember_reading(*reading);
}

Result<PeriodicThread> start_default_volume_watcher(
    AppHandle app, std::shared_ptr<const platform::RoutingLayer> routing,
    std::chrono::milliseconds period) {
  // Touched only by the watcher thread.
  auto memory = std::make_shared<VolumeMemory>();
  // If this reading fails the memory stays unset, and the first tick that succeeds emits an event.
  auto first = [memory, routing] {
    if (auto reading = read_default_output_volume(*routing)) *memory = remember_reading(*reading);
  };
  auto tick = [memory, app = std::move(app), routing] {
    poll_default_volume(*memory, app, *routing);
  };
  return start_periodic_thread("", period, std::move(first), std::move(tick));
}

}  // namespace ondara
