/*
 * Turns the sound server's sinks into id and name pairs, finds and switches the default among
 * them, and sorts adapters into connection classes. Lookups read the list through
 * enumerate_render_endpoints, so an id and the name found for it can come from two separate
 * queries. A switch is a request followed by repeated reads of the default until the ids agree.
 * Classification has two halves: adapter_device_id writes a bus into a device id and
 * endpoint_class reads it back out, so the spellings in both must stay in step.
 */
#include "routing/render_endpoints.h"

#include <chrono>
#include <thread>

#include "util/json/writer.h"
#include "util/unicode_lower.h"

namespace ondara {

namespace {

// Six reads have five pauses between them, so a switch that never takes effect blocks the caller
// for about 250 ms plus the time of the reads.
constexpr int kDefaultReadBackAttempts = 6;
constexpr auto kDefaultReadBackPause = std::chrono::milliseconds(50);

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same length and equal byte for byte once A–Z are mapped to a–z.
bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void append_endpoint(std::string& out, const RenderEndpoint& endpoint) {
  out += "{\"id\":";
  json_append_string(out, endpoint.id);
  out += ",\"name\":";
  json_append_string(out, endpoint.name);
  out += '}';
}

}  // namespace

std::string to_json(const RenderEndpoint& endpoint) {
  std::string out;
  append_endpoint(out, endpoint);
  return out;
}

std::string to_json(const std::optional<RenderEndpoint>& endpoint) {
  return endpoint ? to_json(*endpoint) : "null";
}

std::string to_json(const std::vector<RenderEndpoint>& endpoints) {
  std::string out = "[";
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i > 0) out += ',';
    append_endpoint(out, endpoints[i]);
  }
  out += ']';
  return out;
}

Result<std::string> default_render_endpoint_id(const platform::RoutingLayer& routing) {
  return routing.default_sink_name();
}

Result<std::vector<RenderEndpoint>> enumerate_render_endpoints(
    const platform::RoutingLayer& routing) {
  auto sinks = routing.list_sinks();
  if (!sinks) return sinks.error();
  std::vector<RenderEndpoint> endpoints;
  endpoints.reserve(sinks->size());
  for (auto& sink : *sinks) {
    endpoints.push_back({std::move(sink.name), sink.description.value_or("")});
  }
  return endpoints;
}

Result<RenderEndpoint> default_render_endpoint(const platform::RoutingLayer& routing) {
  auto id = default_render_endpoint_id(routing);
  if (!id) return id.error();
  auto listed = enumerate_render_endpoints(routing);
  if (!listed) return listed.error();
  for (auto& endpoint : *listed) {
    // Compared exactly, unlike the read-back in set_default_output_endpoint. The default was read
    // before the list, so a sink that vanished in between falls through to the id with an empty
    // name instead of an error.
    if (endpoint.id == *id) return RenderEndpoint{*id, std::move(endpoint.name)};
  }
  return RenderEndpoint{*id, ""};
}

Result<std::optional<RenderEndpoint>> find_render_endpoint_by_name(
    const platform::RoutingLayer& routing, std::string_view query) {
  const std::string lowered = unicode_lower(query);
  auto listed = enumerate_render_endpoints(routing);
  if (!listed) return listed.error();
  for (auto& endpoint : *listed) {
    if (unicode_lower(endpoint.name).find(lowered) != std::string::npos) {
      return std::optional<RenderEndpoint>(std::move(endpoint));
    }
  }
  return std::optional<RenderEndpoint>();
}

Result<void> set_default_output_endpoint(const platform::RoutingLayer& routing,
                                         const std::string& id) {
  if (auto set = routing.set_default_sink(id); !set) return set;
  // PipeWire's pulse server accepts the switch and leaves it to its session
  // manager, so the default may change a moment later: a read-back that still
  // disagrees is taken again for a short while.
  for (int attempt = 1;; ++attempt) {
    auto current = default_render_endpoint_id(routing);
    if (!current) {
      return Error{"IPolicyConfig issued; default read-back failed: " + current.error_text()};
    }
    if (same_id(*current, id)) return {};
    // Tested after the comparison and before the pause, so the sixth read still counts and nothing
    // is slept after it.
    if (attempt == kDefaultReadBackAttempts) {
      return Error{"IPolicyConfig accepted but default is still " + *current};
    }
    std::this_thread::sleep_for(kDefaultReadBackPause);
  }
}

std::string endpoint_class(std::string_view id) {
  constexpr std::string_view marker = "\\\\?\\";
  // Text before the marker is dropped with it, and an id without the marker is read from its
  // start. For example "\\?\bthenum#x" leaves "bthenum#x", whose bus "bthenum" begins with "bth"
  // and gives "bluetooth". Without a "#" the whole remainder is the bus.
  if (const size_t at = id.find(marker); at != std::string_view::npos) {
    id.remove_prefix(at + marker.size());
  }
  const std::string_view bus = id.substr(0, id.find('#'));
  if (bus.size() >= 3 && bus.substr(0, 3) == "bth") return "bluetooth";
  if (bus == "usb") return "usb";
  if (bus == "pci" || bus == "acpi" || bus == "hdaudio" || bus == "intelaudio") return "builtin";
  if (bus == "swd" || bus == "root") return "virtual";
  return "other";
}

std::optional<std::string> adapter_device_id(const platform::RenderSink& sink) {
  std::string bus;
  // The first match wins, so the order matters: a sink with bus "usb" and class "filter" becomes
  // "usb" and is not counted as virtual. A bus kept as it is can still be known to endpoint_class,
  // as "acpi" is; an unknown one ends as "other".
  if (sink.bus == "usb") {
    bus = "usb";
  } else if (sink.bus == "bluetooth" || sink.api.starts_with("bluez")) {  // PipeWire: bluez5
    bus = "bthenum";
  } else if (sink.bus == "pci" || sink.bus == "platform") {
    bus = "pci";
  } else if (sink.device_class == "abstract" || sink.device_class == "filter") {
    bus = "root";
  } else if (!sink.bus.empty()) {
    bus = sink.bus;
  } else {
    return std::nullopt;
  }
  return "\\\\?\\" + bus + "#" + sink.name;
}

bool is_virtual_sink(const platform::RenderSink& sink) {
  const std::optional<std::string> adapter = adapter_device_id(sink);
  // A sink whose properties give no device id counts as not virtual.
  return adapter && endpoint_class(*adapter) == "virtual";
}

}  // namespace ondara
