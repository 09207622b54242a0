/*
 * Reads and sets the volume of an output chosen by its human-readable description, and reports the
 * class of its adapter. Lookups go through one matching routine that ranks exact descriptions
 * before partial ones; volume calls use the first match, then address the server by the sink's own
 * name. The default output's volume is read directly, without matching.
 */
#include "routing/endpoint_volume.h"

#include <algorithm>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "routing/render_endpoints.h"
#include "util/unicode_lower.h"

namespace ondara {

namespace {

// The sinks with a description that contains `name`, both lower-cased, in
// the server's order, except that one whose whole description equals it comes
// first: a pinned "Speakers" must not reach "Desk Speakers" listed before it.
Result<std::vector<platform::RenderSink>> matching_sinks(const platform::RoutingLayer& routing,
                                                         const std::string& name) {
  auto sinks = routing.list_sinks();
  if (!sinks) return sinks.error();
  const std::string lowered = unicode_lower(name);
  std::vector<platform::RenderSink> matches;
  // Counts the exact matches already at the front, and so is the index where the next one goes.
  // For "speakers" and the sinks "Desk Speakers", "Speakers", the first is appended, then the
  // second is inserted at 0 and `exact` becomes 1; a further exact match would land at 1, keeping
  // the server's order.
  size_t exact = 0;
  for (auto& sink : *sinks) {
    // A sink without a description can't be matched, even by an empty name, which is contained in
    // every description.
    if (!sink.description) continue;
    const std::string description = unicode_lower(*sink.description);
    if (description.find(lowered) == std::string::npos) continue;
    if (description == lowered) {
      matches.insert(matches.begin() + static_cast<std::ptrdiff_t>(exact++), std::move(sink));
    } else {
      matches.push_back(std::move(sink));
    }
  }
  return matches;
}

// Reading and setting both pick their sink here, so the same name reaches the same sink as long as
// the server's list is unchanged.
Result<platform::RenderSink> find_volume_sink(const platform::RoutingLayer& routing,
                                              const std::string& name) {
  auto matches = matching_sinks(routing, name);
  if (!matches) return matches.error();
  if (matches->empty()) return Error{"no render endpoint matching '" + name + "'"};
  return std::move(matches->front());
}

Result<platform::SinkVolume> matching_volume(const platform::RoutingLayer& routing,
                                             const std::string& name) {
  auto sink = find_volume_sink(routing, name);
  if (!sink) return sink.error();
  return routing.sink_volume(sink->name);
}

}  // namespace

std::optional<std::string> resolve_volume_endpoint_name(AudioEngine& engine,
                                                        const platform::RoutingLayer& routing) {
  // A pinned name is returned without checking that a matching sink is present; the volume calls
  // report that as their own error.
  if (auto pinned = engine.pinned_output_device()) return pinned;
  auto endpoint = default_render_endpoint(routing);
  if (!endpoint) return std::nullopt;
  return std::move(endpoint->name);
}

Result<float> get_endpoint_volume_scalar(const platform::RoutingLayer& routing,
                                         const std::string& name) {
  auto volume = matching_volume(routing, name);
  if (!volume) return volume.error();
  return volume->scalar;
}

Result<float> get_endpoint_volume_db(const platform::RoutingLayer& routing,
                                     const std::string& name) {
  auto volume = matching_volume(routing, name);
  if (!volume) return volume.error();
  return volume->db;
}

Result<void> set_endpoint_volume_scalar(const platform::RoutingLayer& routing,
                                        const std::string& name, float value) {
  auto sink = find_volume_sink(routing, name);
  if (!sink) return sink.error();
  // Out-of-range requests are pulled to the nearest end: 1.4 sets 1.0 and -0.2 sets 0.0.
  return routing.set_sink_volume(sink->name, std::clamp(value, 0.0f, 1.0f));
}

std::optional<std::string> endpoint_transport(const platform::RoutingLayer& routing,
                                              const std::string& name) {
  auto matches = matching_sinks(routing, name);
  if (!matches) return std::nullopt;
  // Looks past the first match, unlike the volume calls: a matching sink with no adapter id is
  // skipped and the next one decides. None is returned when no match has one.
  for (const auto& sink : *matches) {
    if (auto adapter = adapter_device_id(sink)) return endpoint_class(unicode_lower(*adapter));
  }
  return std::nullopt;
}

Result<DefaultOutputVolume> read_default_output_volume(const platform::RoutingLayer& routing) {
  auto state = routing.default_sink_state();
  if (!state) return state.error();
  // A default sink without a description still yields its volume and mute flag, with an empty
  // name.
  return DefaultOutputVolume{state->description.value_or(""), state->volume.scalar,
                             state->volume.muted};
}

}  // namespace ondara
