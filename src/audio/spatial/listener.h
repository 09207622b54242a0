#pragma once
// The room's listener: where it is, where it glides to, and how fast.
#include <chrono>
#include <string>

#include "audio/spatial/mixer_source.h"

namespace ondara {

struct ListenerState {
  ListenerPose listener;
  ListenerPose target;
  float listener_rate = 0.05f;
  float source_rate = 0.05f;
  float scene_yaw = 0.0f;
  float sent_yaw = 0.0f;
  std::chrono::steady_clock::time_point last_push = std::chrono::steady_clock::now();
  bool force_rebuild = true;
};

// One block's glide toward the target (the azimuth the short way round,
// not wrapped afterwards).
void listener_step(ListenerState& l);
// {"x":3.000,"y":4.000,"z":1.700,"azimuth":0.00}
std::string listener_json(const ListenerPose& p);
// Coordinates within +-1e6 m, the azimuth within +-180 (NaN reads as 0).
ListenerPose clamp_pose(ListenerPose p);

}  // namespace ondara
