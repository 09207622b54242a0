#pragma once
// Playback- and record-stream queries and moves on a given connection: a short-lived one
// made for the call, or a record stream's long-lived own.
#include <map>
#include <string>
#include <vector>

#include "platform/audio/pulse/control.h"
#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// Sinks by index.
Result<std::map<uint32_t, SinkEntry>> sink_table(Control& control);

// Each request below gets the connection's full time-out of its own, so a
// connection may live for as long as its owner wants.
Result<std::vector<PlayingStream>> list_playing_on(Control& control);
Result<void> move_stream_on(Control& control, uint32_t stream, const std::string& sink);
Result<std::vector<RecordingStream>> list_recording_on(Control& control);

}  // namespace ondara::platform::pulse
