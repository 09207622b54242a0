#include "routing/volume_watcher.h"

#include <cmath>
#include <limits>

#include "util/json/writer.h"

namespace ondara {

int32_t volume_percent(float volume) {
  const float percent = std::round(volume * 100.0f);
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

namespace {

void watch_default_volume(DefaultVolumeWatcher& watcher, const AppHandle& app,
                          const platform::RoutingLayer& routing, std::chrono::milliseconds period) {
  VolumeMemory memory;
  if (auto first = read_default_output_volume(routing)) memory = remember_reading(*first);
  for (;;) {
    {
      std::unique_lock lock(watcher.mutex);
      if (watcher.wake.wait_for(lock, period, [&] { return watcher.stopping; })) return;
    }
    auto reading = read_default_output_volume(routing);
    if (!reading || !volume_reading_changed(memory, *reading)) continue;
    {
      // A reading can take a while; nothing is emitted once stopping began.
      std::lock_guard lock(watcher.mutex);
      if (watcher.stopping) return;
    }
    if (app.emit) (void)app.emit("default-volume-changed", default_volume_payload(*reading));
    memory = remember_reading(*reading);
  }
}

}  // namespace

DefaultVolumeWatcher::~DefaultVolumeWatcher() { stop_default_volume_watcher(*this); }

Result<std::unique_ptr<DefaultVolumeWatcher>> start_default_volume_watcher(
    AppHandle app, std::shared_ptr<const platform::RoutingLayer> routing,
    std::chrono::milliseconds period) {
  auto watcher = std::make_unique<DefaultVolumeWatcher>();
  DefaultVolumeWatcher* w = watcher.get();
  try {
    watcher->thread = std::thread([w, app = std::move(app), routing = std::move(routing), period] {
      watch_default_volume(*w, app, *routing, period);
    });
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the default-volume watcher: ") + e.what()};
  }
  return watcher;
}

void stop_default_volume_watcher(DefaultVolumeWatcher& watcher) {
  {
    std::lock_guard lock(watcher.mutex);
    watcher.stopping = true;
  }
  watcher.wake.notify_all();
  if (watcher.thread.joinable() && watcher.thread.get_id() != std::this_thread::get_id()) {
    watcher.thread.join();
  }
}

}  // namespace ondara
