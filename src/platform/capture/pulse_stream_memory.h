#pragma once
// The server's stream memory: which output an application's next stream
// takes. PulseAudio lists and rewrites it through its stream-restore
// extension; PipeWire's session manager keeps its own, which no client can
// list, and learns an application's output only when one of its streams is
// moved.
#include <string>
#include <vector>

#include "platform/audio/pulse/control.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// Whether the server is PipeWire's pulse server ("PulseAudio (on PipeWire …)").
Result<bool> runs_on_pipewire(Control& control);

// As CaptureLayer::rewrite_stream_memory.
Result<unsigned> rewrite_stream_memory(const PulseLayerOptions& options, const std::string& from,
                                       const std::string& to,
                                       const std::vector<RememberedApp>& ended);

}  // namespace ondara::platform::pulse
