#pragma once
// Tells every page when the default output's volume (in whole percents) or
// mute state changes: polls the reading every 200 ms and emits
// "default-volume-changed" with {"muted":…,"name":…,"volume":…}.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/app_handle.h"
#include "platform/routing/routing_layer.h"
#include "routing/endpoint_volume.h"

namespace ondara {

// volume × 100 in single precision, rounded half away from zero, saturated
// to 32 bits; not a number gives 0.
int32_t volume_percent(float volume);

// What the watcher remembers of the last reading it reported (or the first).
struct VolumeMemory {
  std::optional<bool> muted;  // unset until a reading succeeded
  int32_t percent = 0;
};

VolumeMemory remember_reading(const DefaultOutputVolume& reading);
// Whether `reading` is reported: nothing remembered yet, another mute state,
// or another whole percent. The name takes no part.
bool volume_reading_changed(const VolumeMemory& memory, const DefaultOutputVolume& reading);

// The event's payload: keys muted, name, volume in that order; the volume
// widened to double in its shortest form, null when not finite.
std::string default_volume_payload(const DefaultOutputVolume& reading);

// The watcher thread. Stopping wakes it from its sleep and joins it.
struct DefaultVolumeWatcher {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  DefaultVolumeWatcher() = default;
  DefaultVolumeWatcher(const DefaultVolumeWatcher&) = delete;
  DefaultVolumeWatcher& operator=(const DefaultVolumeWatcher&) = delete;
  ~DefaultVolumeWatcher();
};

// Starts polling `routing` every `period` and emitting through `app`. Fails
// when the thread cannot be started.
Result<std::unique_ptr<DefaultVolumeWatcher>> start_default_volume_watcher(
    AppHandle app, std::shared_ptr<const platform::RoutingLayer> routing,
    std::chrono::milliseconds period = std::chrono::milliseconds(200));
// Idempotent; returns once the thread has ended.
void stop_default_volume_watcher(DefaultVolumeWatcher& watcher);

}  // namespace ondara
