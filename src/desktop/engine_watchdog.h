#pragma once
// The output watchdog over the real engine: what it reads (the output
// callback counter, the stream error flag, the mode, the capture backlog, the
// default output) and how it restarts capture (start_capture). Lines go to
// the driverless log and standard error.
#include <memory>

#include "audio/engine/audio_engine.h"
#include "desktop/output_watchdog.h"
#include "platform/routing/routing_layer.h"

namespace ondara {

// `routing` answers the default output; a failed query counts as no answer.
WatchdogProbes make_engine_watchdog_probes(std::shared_ptr<AudioEngine> engine,
                                           std::shared_ptr<const platform::RoutingLayer> routing);

}  // namespace ondara
