#pragma once
// Opening the output stream: device choice, preparation of every
// rate-dependent block of the engine state for the device, then the stream
// whose data callback is render_output_block.
#include <optional>
#include <string>

#include "audio/engine/engine_state.h"
#include "audio/engine/output_choice.h"
#include "platform/audio/device_layer.h"
#include "util/result.h"

namespace ondara {

struct OpenedOutput {
  platform::AudioStreamPtr stream;  // none: no output is safe to play on
  std::optional<std::string> device_id;
  bool preferred = true;  // see OutputChoice
  std::string note;       // not logged here: the caller decides how often
};

// Opens and starts the output stream on the output choose_output picks. The
// state is prepared for the device even when building the stream then fails.
Result<OpenedOutput> open_output_stream(const platform::AudioDeviceLayer& devices,
                                        const EngineHandle& engine, const OutputRequest& request);

}  // namespace ondara
