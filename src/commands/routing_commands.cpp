/*
 * Answers the page's questions about output devices and changes the default output or an
 * endpoint's volume. Handles and arguments come out of the call first and are used only once
 * call.failed() is false. The volume commands then resolve an endpoint name from the engine and
 * the routing handle and address the endpoint by that name. A failed change of output or volume is
 * reported as an error, while a failed read gives the page an empty value.
 */
#include "commands/routing_commands.h"

#include "routing/endpoint_volume.h"
#include "routing/render_endpoints.h"
#include "routing/routing_restore.h"
#include "util/json/writer.h"

namespace ondara::commands {

// Routing reads never reject: a failure answers [] or null, so the page can
// always go on with its fallback.
CommandAnswer list_render_endpoints(CommandCall& call) {
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  auto listed = enumerate_render_endpoints(*routing);
  // The error itself is dropped here; the page gets an empty array and no reason.
  return listed ? to_json(*listed) : "[]";
}

CommandAnswer get_default_output(CommandCall& call) {
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  auto endpoint = default_render_endpoint(*routing);
  return endpoint ? to_json(*endpoint) : answer_null();
}

CommandAnswer find_virtual_device(CommandCall& call) {
  auto name = call.arg<std::string>("name");
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  auto found = find_render_endpoint_by_name(*routing, name);
  return found ? to_json(*found) : answer_null();
}

CommandAnswer arm_restore(CommandCall& call) {
  auto restore = call.routing_restore();
  // The id may be absent without failing the call; the empty optional is then passed on as it is.
  auto id = call.arg<std::optional<std::string>>("id");
  if (call.failed()) return call.rejection();
  arm_routing_restore(*restore, std::move(id));
  return answer_null();
}

CommandAnswer set_default_output(CommandCall& call) {
  auto id = call.arg<std::string>("id");
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  if (auto set = set_default_output_endpoint(*routing, id); !set) return set.error();
  return answer_null();
}

// Sets the sound server's volume of the output the listener hears (the
// engine's own volume is set_volume's).
CommandAnswer set_output_volume(CommandCall& call) {
  auto engine = call.engine();
  const float scalar = call.arg<float>("scalar");
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  // No name is kept between calls: each volume command resolves it afresh, so it follows a change
  // of output.
  auto name = resolve_volume_endpoint_name(*engine, *routing);
  // With no endpoint there is nothing to set, which is an error here but a plain null in the two
  // readers below.
  if (!name) return make_error("no output device selected");
  if (auto set = set_endpoint_volume_scalar(*routing, *name, scalar); !set) return set.error();
  return answer_null();
}

CommandAnswer get_output_volume(CommandCall& call) {
  auto engine = call.engine();
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  auto name = resolve_volume_endpoint_name(*engine, *routing);
  if (!name) return answer_null();
  auto scalar = get_endpoint_volume_scalar(*routing, *name);
  // The test is on the result and not on the number, so a volume of 0 is still answered as a
  // number and not as null.
  return scalar ? answer_f32(*scalar) : answer_null();
}

// {"device","scalar","db","transport"}; null when there is no endpoint name or
// its volume cannot be read.
CommandAnswer get_output_level(CommandCall& call) {
  auto engine = call.engine();
  auto routing = call.routing();
  if (call.failed()) return call.rejection();
  auto name = resolve_volume_endpoint_name(*engine, *routing);
  if (!name) return answer_null();
  auto scalar = get_endpoint_volume_scalar(*routing, *name);
  if (!scalar) return answer_null();
  // Only the scalar is required. A failed dB or transport reading turns just its own value into
  // null, so the object keeps its four keys, as in
  // {"device":"Speakers","scalar":0.5,"db":null,"transport":null}.
  auto db = get_endpoint_volume_db(*routing, *name);
  auto transport = endpoint_transport(*routing, *name);

  JsonOut out;
  out.begin_object();
  out.key("device");
  out.string(*name);
  out.key("scalar");
  out.f32(*scalar);
  out.key("db");
  if (db) {
    out.f32(*db);
  } else {
    out.null();
  }
  out.key("transport");
  if (transport) {
    out.string(*transport);
  } else {
    out.null();
  }
  out.end_object();
  // A member of a local object is not moved on return by itself, so std::move spares a copy of the
  // text.
  return std::move(out.text);
}

}  // namespace ondara::commands
