#pragma once
// What a playback or record stream's server record says, as the capture
// layer reads it.
#include <pulse/introspect.h>

#include <optional>
#include <string>

#include "platform/capture/capture_layer.h"

namespace ondara::platform::pulse {

// application.process.id when it reads as a whole number.
std::optional<uint32_t> pid_property(const pa_proplist* list);
// A property's text; empty when absent.
std::string text_property(const pa_proplist* list, const char* key);
// A property's text; none when absent.
std::optional<std::string> optional_property(const pa_proplist* list, const char* key);
StreamIdentity identity_from(const pa_proplist* list);
// Everything but the sink's name (the record holds its index).
PlayingStream stream_from_info(const pa_sink_input_info& info);

}  // namespace ondara::platform::pulse
