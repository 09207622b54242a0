#pragma once
// An in-memory render-endpoint layer for tests: sinks with any description
// and bus properties, a default that can refuse to move, and operations that
// fail on demand.
#include <memory>
#include <optional>
#include <string>

#include "platform/routing/routing_layer.h"

namespace ondara::platform {

struct SimulatedSink {
  RenderSink sink;
  SinkVolume volume{1.0f, 0.0f, false};
};

struct SimulatedRouting;
std::shared_ptr<SimulatedRouting> make_simulated_routing();
RoutingLayer make_simulated_routing_layer(std::shared_ptr<SimulatedRouting> routing);

// Sinks are listed in the order they were added; the first becomes the
// default unless one is set.
void add_sink(SimulatedRouting& routing, SimulatedSink sink);
// none = no default output.
void set_simulated_default(SimulatedRouting& routing, std::optional<std::string> name);

// How set_default_sink behaves: Switch makes the named sink default (its
// name matched without regard to ASCII case, stored as the sink spells it);
// Ignore accepts the request and leaves the default where it was. With
// `late_reads`, an accepted switch shows only after that many reads of the
// default, as with a server whose session manager applies it a moment later.
enum class DefaultSwitch { Switch, Ignore };
void set_default_switch(SimulatedRouting& routing, DefaultSwitch behaviour, int late_reads = 0);

enum class SimulatedRoutingOp { List, Default, SetDefault, Volume, SetVolume };
// Every later call of `op` fails with `text` until cleared. The default
// sink's state fails with Default or Volume, and lacks its description under
// List.
void fail_routing_operation(SimulatedRouting& routing, SimulatedRoutingOp op, std::string text);
void clear_routing_failures(SimulatedRouting& routing);

// The named sink's volume as the layer holds it (none: no such sink).
std::optional<SinkVolume> simulated_volume(const SimulatedRouting& routing,
                                           const std::string& name);
void set_simulated_volume(SimulatedRouting& routing, const std::string& name, SinkVolume volume);

}  // namespace ondara::platform
