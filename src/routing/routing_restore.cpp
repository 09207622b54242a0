#include "routing/routing_restore.h"

#include "routing/render_endpoints.h"

namespace ondara {

void arm_routing_restore(RoutingRestore& restore, std::optional<std::string> id) {
  std::lock_guard lock(restore.mutex);
  restore.id = std::move(id);
}

std::optional<std::string> armed_routing_restore(RoutingRestore& restore) {
  std::lock_guard lock(restore.mutex);
  return restore.id;
}

Result<void> restore_default_output(RoutingRestore& restore,
                                    const platform::RoutingLayer& routing) {
  const std::optional<std::string> id = armed_routing_restore(restore);
  if (!id) return {};
  return set_default_output_endpoint(routing, *id);
}

}  // namespace ondara
