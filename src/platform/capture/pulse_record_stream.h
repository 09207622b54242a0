#pragma once
// Record streams and the new-stream watch of the PulseAudio capture layer.
#include <functional>

#include "platform/audio/pulse_device_layer.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// A float32 stereo record stream on `source`, 10 ms fragments, DONT_MOVE. It
// owns its connection, which also watches the playback streams and serves
// the reader's queries and moves; `read` drives it on the caller's thread.
Result<RecordStreamPtr> open_record_stream(const PulseLayerOptions& options,
                                          const std::string& source, uint32_t rate);

}  // namespace ondara::platform::pulse
