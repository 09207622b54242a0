#pragma once
// The output to make default again when the program exits: armed by the
// interface when it routes the system through the virtual cable, read once
// by the exit path. The lock is held only to copy or replace the id, never
// across a call to the sound server.
#include <mutex>
#include <optional>
#include <string>

#include "platform/routing/routing_layer.h"

namespace ondara {

struct RoutingRestore {
  std::mutex mutex;
  std::optional<std::string> id;  // endpoint id; none = leave the default alone
};

// Replaces the armed id; none disarms.
void arm_routing_restore(RoutingRestore& restore, std::optional<std::string> id);
std::optional<std::string> armed_routing_restore(RoutingRestore& restore);

// For the exit path: makes the armed endpoint the default output again when
// one is armed. Answers what set_default_output_endpoint answered (success
// when nothing was armed); the caller may ignore it.
Result<void> restore_default_output(RoutingRestore& restore, const platform::RoutingLayer& routing);

}  // namespace ondara
