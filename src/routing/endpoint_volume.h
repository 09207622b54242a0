#pragma once
// The sound server's volume of the output the listener hears: which endpoint
// the volume commands act on, its volume as a scalar and in dB, how its
// adapter is connected, and the default output's name, volume and mute.
#include <optional>
#include <string>

#include "platform/routing/routing_layer.h"
#include "util/result.h"

namespace ondara {

struct AudioEngine;

// The pinned output name when one is pinned (copied under its lock), else the
// default endpoint's name, which may be empty; none when the default cannot
// be read.
std::optional<std::string> resolve_volume_endpoint_name(AudioEngine& engine,
                                                        const platform::RoutingLayer& routing);

// Each acts on the endpoint whose lower-cased name equals the lower-cased
// `name`, else on the first whose name contains it; endpoints without a
// description are passed over. No match fails with
// "no render endpoint matching '{name}'".
Result<float> get_endpoint_volume_scalar(const platform::RoutingLayer& routing,
                                         const std::string& name);
Result<float> get_endpoint_volume_db(const platform::RoutingLayer& routing,
                                     const std::string& name);
// `value` clamped to 0…1.
Result<void> set_endpoint_volume_scalar(const platform::RoutingLayer& routing,
                                        const std::string& name, float value);

// The connection class (endpoint_class) of the first matching endpoint whose
// adapter can be classified; none when there is none, or on any failure.
std::optional<std::string> endpoint_transport(const platform::RoutingLayer& routing,
                                              const std::string& name);

struct DefaultOutputVolume {
  std::string name;  // empty when it cannot be read
  float volume = 0.0f;
  bool muted = false;
};

Result<DefaultOutputVolume> read_default_output_volume(const platform::RoutingLayer& routing);

}  // namespace ondara
