#pragma once
// The render endpoints (the sound server's sinks): listing, the default
// output, finding one by a fragment of its name, switching the default with
// a read-back, and classifying how an endpoint's adapter is connected.
// Nothing is cached: every call asks the server anew.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/routing/routing_layer.h"
#include "util/result.h"

namespace ondara {

struct RenderEndpoint {
  std::string id;    // the sink name
  std::string name;  // its description; empty when the server gives none
};

// {"id":…,"name":…}, compact, id first.
std::string to_json(const RenderEndpoint& endpoint);
// null when absent.
std::string to_json(const std::optional<RenderEndpoint>& endpoint);
std::string to_json(const std::vector<RenderEndpoint>& endpoints);

Result<std::string> default_render_endpoint_id(const platform::RoutingLayer& routing);
// In the server's order; a sink without a description has the empty name.
Result<std::vector<RenderEndpoint>> enumerate_render_endpoints(
    const platform::RoutingLayer& routing);
// The default id with the name of the listed endpoint of exactly that id
// (empty when it is not listed).
Result<RenderEndpoint> default_render_endpoint(const platform::RoutingLayer& routing);
// The first endpoint whose lower-cased name contains the lower-cased query;
// the empty query finds the first endpoint; none listed gives none.
Result<std::optional<RenderEndpoint>> find_render_endpoint_by_name(
    const platform::RoutingLayer& routing, std::string_view query);

// Makes the endpoint the default output and reads the default back; the
// read-back must equal `id` up to the case of ASCII letters. A read-back that
// disagrees is taken again, six times in all, 50 ms apart.
Result<void> set_default_output_endpoint(const platform::RoutingLayer& routing,
                                         const std::string& id);

// "usb", "bluetooth", "builtin", "virtual" or "other" for an adapter's device
// id, already lower-cased by the caller: the bus segment after "\\?\" and
// before the first "#" decides.
std::string endpoint_class(std::string_view lowered_device_id);

// The adapter's device id of a sink, in the form endpoint_class reads:
// "\\?\" + bus + "#" + sink name. The bus comes from the sink's properties:
// device.bus usb → "usb", bluetooth (or device.api bluez, bluez5) → "bthenum", pci
// and platform → "pci"; null sinks, remaps and effects (device.class
// "abstract" or "filter") → "root"; another device.bus is kept as it is.
// None when the sink reports none of these.
std::optional<std::string> adapter_device_id(const platform::RenderSink& sink);

// A null sink, remap or effect (class "virtual"): the cable and its kind.
bool is_virtual_sink(const platform::RenderSink& sink);

}  // namespace ondara
