/*
 * Keeps the sinks, the default and a table of forced failures in one mutex-guarded object and
 * hands out a RoutingLayer whose closures work on it. The closures share ownership of that object,
 * so it lives as long as a layer does. Each closure takes the lock and looks for its forced
 * failure before it touches the state, while the free functions let a test change the same state
 * from outside. A delayed switch of the default is moved on by reads of the default, not by time.
 */
#include "platform/routing/simulated_routing_layer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace ondara::platform {

struct SimulatedRouting {
  mutable std::mutex mutex;
  std::vector<SimulatedSink> sinks;
  // Three cases: unset falls back to the first sink, set around an empty value means no default
  // output, and set with a name gives that name, whether or not a sink has it.
  std::optional<std::optional<std::string>> default_name;  // unset: the first sink
  DefaultSwitch behaviour = DefaultSwitch::Switch;
  int late_reads = 0;
  std::optional<std::string> pending_default;  // accepted, not yet shown
  // Means something only while pending_default is set.
  int reads_until_shown = 0;
  std::map<SimulatedRoutingOp, std::string> failures;
};

namespace {

// Serves set_default_sink alone; the other lookups compare names exactly.
bool ascii_iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// With the mutex held.
std::optional<Error> failure_of(const SimulatedRouting& r, SimulatedRoutingOp op) {
  auto it = r.failures.find(op);
  if (it == r.failures.end()) return std::nullopt;
  return Error{it->second};
}

// With the mutex held, and for as long as the pointer is used: it points into the vector, which
// add_sink may reallocate.
SimulatedSink* find_sink(SimulatedRouting& r, const std::string& name) {
  for (auto& s : r.sinks) {
    if (s.sink.name == name) return &s;
  }
  return nullptr;
}

// A switch accepted earlier shows once enough reads have passed.
void count_default_read(SimulatedRouting& r) {
  // The count drops only while a switch is pending. With late_reads 2 the first read goes from 2
  // to 1 and still gives the old default; the second reaches 0 and already gives the new one,
  // because callers count before they ask current_default.
  if (r.pending_default && --r.reads_until_shown <= 0) {
    r.default_name = std::move(r.pending_default);
    // Moving out of an optional leaves it engaged, so without the reset the next read would
    // install an emptied name.
    r.pending_default.reset();
  }
}

std::optional<std::string> current_default(const SimulatedRouting& r) {
  if (r.default_name) return *r.default_name;
  if (r.sinks.empty()) return std::nullopt;
  return r.sinks.front().sink.name;
}

Error no_sink(const std::string& name) { return Error{"simulated: no output '" + name + "'"}; }

}  // namespace

std::shared_ptr<SimulatedRouting> make_simulated_routing() {
  return std::make_shared<SimulatedRouting>();
}

void add_sink(SimulatedRouting& routing, SimulatedSink sink) {
  std::lock_guard lock(routing.mutex);
  routing.sinks.push_back(std::move(sink));
}

void set_simulated_default(SimulatedRouting& routing, std::optional<std::string> name) {
  std::lock_guard lock(routing.mutex);
  // Passing none sets the outer optional around an empty inner one, which turns off the fallback
  // to the first sink.
  routing.default_name = std::move(name);
}

void set_default_switch(SimulatedRouting& routing, DefaultSwitch behaviour, int late_reads) {
  std::lock_guard lock(routing.mutex);
  routing.behaviour = behaviour;
  // Read only when a switch is accepted, so one already pending keeps the count it started with.
  routing.late_reads = late_reads;
}

void fail_routing_operation(SimulatedRouting& routing, SimulatedRoutingOp op, std::string text) {
  std::lock_guard lock(routing.mutex);
  routing.failures[op] = std::move(text);
}

void clear_routing_failures(SimulatedRouting& routing) {
  std::lock_guard lock(routing.mutex);
  routing.failures.clear();
}

std::optional<SinkVolume> simulated_volume(const SimulatedRouting& routing,
                                           const std::string& name) {
  std::lock_guard lock(routing.mutex);
  for (const auto& s : routing.sinks) {
    if (s.sink.name == name) return s.volume;
  }
  return std::nullopt;
}

void set_simulated_volume(SimulatedRouting& routing, const std::string& name, SinkVolume volume) {
  std::lock_guard lock(routing.mutex);
  // An unknown name is ignored. The volume is stored as given, with no clamp and no matching of
  // scalar to dB, so a test can set up an amplified sink.
  if (SimulatedSink* s = find_sink(routing, name)) s->volume = volume;
}

RoutingLayer make_simulated_routing_layer(std::shared_ptr<SimulatedRouting> routing) {
  RoutingLayer layer;
  layer.list_sinks = [routing]() -> Result<std::vector<RenderSink>> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::List)) return *f;
    std::vector<RenderSink> out;
    for (const auto& s : routing->sinks) out.push_back(s.sink);
    return out;
  };
  layer.default_sink_name = [routing]() -> Result<std::string> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::Default)) return *f;
    // Counted after the failure check, so a read that is forced to fail does not bring a pending
    // switch closer.
    count_default_read(*routing);
    auto name = current_default(*routing);
    if (!name) return Error{"simulated: no default output"};
    return *name;
  };
  layer.set_default_sink = [routing](const std::string& name) -> Result<void> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::SetDefault)) return *f;
    for (const auto& s : routing->sinks) {
      if (!ascii_iequal(s.sink.name, name)) continue;
      // Tested after the name matched, so an unknown sink is still an error under Ignore.
      if (routing->behaviour == DefaultSwitch::Ignore) return {};
      if (routing->late_reads > 0) {
        routing->pending_default = s.sink.name;
        routing->reads_until_shown = routing->late_reads;
      } else {
        routing->default_name = s.sink.name;
      }
      return {};
    }
    return no_sink(name);
  };
  layer.sink_volume = [routing](const std::string& name) -> Result<SinkVolume> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::Volume)) return *f;
    SimulatedSink* s = find_sink(*routing, name);
    if (!s) return no_sink(name);
    return s->volume;
  };
  layer.set_sink_volume = [routing](const std::string& name, float scalar) -> Result<void> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::SetVolume)) return *f;
    SimulatedSink* s = find_sink(*routing, name);
    if (!s) return no_sink(name);
    // NaN compares false with both bounds, so clamp would let it through into the stored volume.
    if (!std::isfinite(scalar)) return Error{"simulated: volume must be a finite number"};
    s->volume.scalar = std::clamp(scalar, 0.0f, 1.0f);
    // 1 gives 0 dB, 0.5 about -6 dB and 0 gives -inf. The mute flag is left alone.
    s->volume.db = 20.0f * std::log10(s->volume.scalar);
    return {};
  };
  layer.default_sink_state = [routing]() -> Result<DefaultSinkState> {
    std::lock_guard lock(routing->mutex);
    if (auto f = failure_of(*routing, SimulatedRoutingOp::Default)) return *f;
    count_default_read(*routing);
    auto name = current_default(*routing);
    if (!name) return Error{"simulated: no default output"};
    // By now the read has been counted, so a forced Volume failure still uses up one step of a
    // pending switch.
    if (auto f = failure_of(*routing, SimulatedRoutingOp::Volume)) return *f;
    SimulatedSink* s = find_sink(*routing, *name);
    // Reached when the default names a sink that was never added, since set_simulated_default does
    // not check the name.
    if (!s) return no_sink(*name);
    // A description the list cannot give is one the reading cannot give.
    std::optional<std::string> description;
    if (!failure_of(*routing, SimulatedRoutingOp::List)) description = s->sink.description;
    return DefaultSinkState{*name, description, s->volume};
  };
  return layer;
}

}  // namespace ondara::platform
