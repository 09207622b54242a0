#pragma once
// Opening the output stream: device choice, preparation of every
// rate-dependent block of the engine state for the device, then the stream
// whose data callback is render_output_block.
#include <optional>
#include <string>

#include "audio/engine/engine_state.h"
#include "platform/audio/device_layer.h"
#include "util/result.h"

namespace ondara {

// Opens and starts the output stream on the pinned device `output_name`
// (missing: logged, the default is used) or the default output. The state is
// prepared for the device even when building the stream then fails.
Result<platform::AudioStreamPtr> open_output_stream(const platform::AudioDeviceLayer& devices,
                                                    const EngineHandle& engine,
                                                    const std::optional<std::string>& output_name);

}  // namespace ondara
