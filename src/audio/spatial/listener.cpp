/*
 * Moves the listener a fixed share of the remaining way to its target on each step, prints poses
 * as JSON and brings incoming poses into range.
 */
#include "audio/spatial/listener.h"

#include <cmath>

#include "audio/spatial/hrtf_math.h"
#include "util/format.h"

namespace ondara {

void listener_step(ListenerState& s) {
  const float r = s.listener_rate;
  ListenerPose& l = s.listener;
  l.x += (s.target.x - l.x) * r;
  l.y += (s.target.y - l.y) * r;
  l.z += (s.target.z - l.z) * r;
  // From 170 toward -170 the wrapped difference is +20, so a rate of 0.05 gives 171 rather than
  // 153.
  l.azimuth += wrap_into_180(s.target.azimuth - l.azimuth) * r;
  // Keeps a long series of turns from growing without bound.
  if (std::fabs(l.azimuth) > 1.0e6f) l.azimuth = wrap_degrees(l.azimuth);
}

std::string listener_json(const ListenerPose& p) {
  return "{\"x\":" + format_fixed(p.x, 3) + ",\"y\":" + format_fixed(p.y, 3) + ",\"z\":" +
         format_fixed(p.z, 3) + ",\"azimuth\":" + format_fixed(p.azimuth, 2) + "}";
}

ListenerPose clamp_pose(ListenerPose p) {
  return {clamp_coordinate(p.x), clamp_coordinate(p.y), clamp_coordinate(p.z),
          std::isfinite(p.azimuth) ? wrap_into_180(p.azimuth) : 0.0f};
}

}  // namespace ondara
