#pragma once
// Which output the engine plays on. The output never carries what the
// capture records: an output whose playback reaches the capture source (the
// virtual cable, or a sink whose monitor is captured) would feed the
// programme back into itself. Such an output is passed over for the system
// default, then the output armed to be made default again at exit, then the
// first real (non-virtual) output; with none of them the engine plays
// nothing.
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/device_layer.h"
#include "util/result.h"

namespace ondara {

// What starting capture answers when every output would feed it.
inline constexpr std::string_view kNoSafeOutputText =
    "no output to play on that does not feed the capture";

struct OutputRequest {
  std::optional<std::string> pinned;      // numbered display name; none = the system default
  std::optional<std::string> restore_id;  // the output armed for the hand-back at exit
  std::optional<platform::AudioDevice> capture;  // what the capture reads, when known
};

struct OutputChoice {
  std::optional<platform::AudioDevice> device;  // none: play nothing
  // The pinned output itself, or without a pin the default; false for a
  // stand-in, which is given up as soon as the wanted output can be played.
  bool preferred = true;
  std::string note;  // the log line saying why a stand-in (or nothing) was taken
};

// Whether `output`'s playback reaches what `input` records.
bool feeds_input(const platform::AudioDevice& output, const platform::AudioDevice& input);

// Fails with the device layer's text, "no default output device" (no pin,
// no default) or "output device '{}' not found and no default output
// available" (a missing pin and no output at all).
Result<OutputChoice> choose_output(const platform::AudioDeviceLayer& devices,
                                   const OutputRequest& request);

}  // namespace ondara
