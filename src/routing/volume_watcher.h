#pragma once
// Tells every page when the default output's volume (in whole percents) or
// mute state changes: polls the reading every 200 ms and emits
// "default-volume-changed" with {"muted":…,"name":…,"volume":…}.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "desktop/periodic_thread.h"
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

// One poll: read the default output, emit "default-volume-changed" when the
// reading differs from `memory`, and remember what was emitted. A failed
// reading changes nothing.
void poll_default_volume(VolumeMemory& memory, const AppHandle& app,
                         const platform::RoutingLayer& routing);

// The watcher thread (unnamed): a first reading that is only remembered, then
// one poll every `period`. Stopping the thread wakes and joins it.
Result<PeriodicThread> start_default_volume_watcher(
    AppHandle app, std::shared_ptr<const platform::RoutingLayer> routing,
    std::chrono::milliseconds period = std::chrono::milliseconds(200));

}  // namespace ondara
