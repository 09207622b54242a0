/*
 * Picks a playback device that does not lead back into what is being captured. choose_output()
 * lists the devices, collects the inputs to protect in a Guard, then tries the pinned output, the
 * system default and finally stand_in(), asking the Guard about each candidate. The text in
 * `reason` grows along the way and ends up in the note of the choice.
 */
#include "audio/engine/output_choice.h"

#include <algorithm>
#include <vector>

#include "audio/engine/device_names.h"

namespace ondara {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;

std::string shown(const AudioDevice& device) { return device_name(device).value_or(device.id); }

// The listed copy of `device` (listings carry what the device plays into).
AudioDevice listed_copy(const std::vector<AudioDevice>& listed, const AudioDevice& device) {
  // The direction is compared as well as the id. An unlisted device comes back as it was given.
  for (const auto& d : listed) {
    if (d.id == device.id && d.direction == device.direction) return d;
  }
  return device;
}

struct Guard {
  std::vector<AudioDevice> inputs;  // the capture source and the cable's capture side

  bool refuses(const AudioDevice& output) const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const AudioDevice& input) { return feeds_input(output, input); });
  }
};

// The restore output is accepted even when it is virtual; the second pass takes the first usable
// device in listing order that is not.
std::optional<AudioDevice> stand_in(const std::vector<AudioDevice>& listed, const Guard& guard,
                                    const std::optional<std::string>& restore_id) {
  auto usable = [&](const AudioDevice& d) {
    return d.direction == DeviceDirection::Output && !guard.refuses(d);
  };
  if (restore_id) {
    for (const auto& d : listed) {
      if (d.id == *restore_id && usable(d)) return d;
    }
  }
  for (const auto& d : listed) {
    if (usable(d) && !d.is_virtual) return d;
  }
  return std::nullopt;
}

}  // namespace

bool feeds_input(const AudioDevice& output, const AudioDevice& input) {
  if (output.direction != DeviceDirection::Output || input.direction != DeviceDirection::Input) {
    return false;
  }
  // An output without a sink behind it counts as its own sink. If it plays into "mix", an input
  // whose sink_behind is "mix" records it; an input with none never matches.
  const std::string& plays_into = output.sink_behind ? *output.sink_behind : output.id;
  return input.sink_behind && *input.sink_behind == plays_into;
}

Result<OutputChoice> choose_output(const platform::AudioDeviceLayer& devices,
                                   const OutputRequest& request) {
  auto listed = devices.list_devices();
  if (!listed) return listed.error();
  Guard guard;
  if (request.capture) guard.inputs.push_back(listed_copy(*listed, *request.capture));
  // The cable is guarded even when the request names no capture.
  if (auto cable = find_virtual_input_device(*listed)) guard.inputs.push_back(*cable);

  auto fallback = devices.default_device(DeviceDirection::Output);
  if (!fallback) return fallback.error();
  std::optional<AudioDevice> system_default;
  if (*fallback) system_default = listed_copy(*listed, **fallback);

  std::string reason;
  if (request.pinned) {
    auto pinned = find_device_by_name(*listed, DeviceDirection::Output, *request.pinned);
    if (pinned && !guard.refuses(*pinned)) return OutputChoice{pinned, true, ""};
    reason = "pinned output '" + *request.pinned + (pinned ? "' feeds the capture" : "' not found");
    if (system_default && !guard.refuses(*system_default)) {
      return OutputChoice{system_default, false, "[ondara] " + reason + ", using system default"};
    }
    if (!pinned && !system_default) {
      return make_error("output device '" + *request.pinned +
                        "' not found and no default output available");
    }
    // A default present at this point has already been refused above, so the text can say that it
    // feeds the capture.
    if (system_default) {
      reason += pinned ? " and so does the default output" : " and the default output feeds the capture";
    }
  } else {
    if (!system_default) return make_error("no default output device");
    if (!guard.refuses(*system_default)) return OutputChoice{system_default, true, ""};
    reason = "default output '" + shown(*system_default) + "' feeds the capture";
  }
  if (auto other = stand_in(*listed, guard, request.restore_id)) {
    return OutputChoice{other, false, "[ondara] " + reason + ", playing on '" + shown(*other) + "'"};
  }
  // Finding nothing to play on is a successful result with an empty device, so callers must check
  // `device`.
  return OutputChoice{std::nullopt, false,
                      "[ondara] " + reason + " and no other output is safe: playing nothing"};
}

}  // namespace ondara
