#pragma once
// The spatial command bodies' work on the engine state. Each takes the
// engine mutex itself for its whole update or read.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/spatial/spatial_profile.h"

namespace ondara {

void set_upmix_mode(EngineShared& engine, std::string_view mode);
void set_upmix_width(EngineShared& engine, float width);
void set_upmix_depth(EngineShared& engine, float depth);
std::string upmix_info_json(EngineShared& engine);

// Builds the profile's set outside the mutex at the current rate and
// installs it everywhere; builds again when the rate moved meanwhile, and
// gives way to a newer request.
void set_spatial_profile(EngineShared& engine, SpatialProfile profile);

// Stream opening: the set for the new rate and a room worker for it, made
// before the mutex. Installing swaps the replaced worker in here, so it goes
// (and its thread ends) once the caller drops the redesign after unlocking.
struct SpatialRedesign {
  HrtfSetHandle set;
  SpatialProfile profile;
  std::unique_ptr<RoomReverb> reverb;
  std::vector<float> rings;  // the reflections' delay rings for the rate
};
SpatialRedesign prepare_spatial_redesign(EngineShared& engine, float rate);
// Engine mutex held. `released` receives what the caller frees after unlocking.
void install_spatial_redesign(EngineState& s, SpatialRedesign& redesign, float rate,
                              HrtfSetHandle& released);

}  // namespace ondara
