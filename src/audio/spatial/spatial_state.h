#pragma once
// SpatialState: the spatial stage's part of the engine state (behind the
// engine mutex): the upmixer with the upmix mode that switches the whole
// stage on, the 3D mixer, the listener, the music layers, the room reverb,
// and the sequence that lets the newest profile request win.
#include <cstdint>

#include "audio/engine/rt_text.h"
#include "audio/layers/music_layers.h"
#include "audio/reverb/reverb_stage.h"
#include "audio/spatial/early_reflections.h"
#include "audio/spatial/listener.h"
#include "audio/spatial/object_mixer.h"
#include "audio/spatial/room_state.h"
#include "audio/spatial/upmixer.h"

namespace ondara {

struct SpatialState {
  Upmixer upmixer;
  ObjectMixer objects;
  ListenerState listener;
  RoomState room;
  EarlyReflections reflections;
  MusicLayers music;
  ReverbStage reverb;
  // The scene report being built and the last one written.
  RtLongText scene_line, last_scene;
  // Raised by every spatial-profile request; a request installs its set only
  // while it is still the newest.
  uint64_t profile_request = 0;
  // The lift of the objects' direct sound and reflections back to the level
  // their sources would have at 2 m (spatial_state.cpp says why).
  float distance_makeup = 1.0f;

  bool active() const { return upmixer.mode != UpmixMode::Off; }
};

// Clears the signal history (upmixer, reflections' rings, filters and bins,
// reverb, layer separator) when capture starts, stops or resumes.
void reset_spatial_processing(SpatialState& s);

// Puts a new room worker in place (none: the reverb stays silent), points
// the room's scenes at it and sends it the room with its geometry. The
// replaced worker goes back in `reverb`, to be dropped (ending its thread)
// after the engine mutex is unlocked.
void install_room_reverb(SpatialState& s, std::unique_ptr<RoomReverb>& reverb);

// Installs a set (already built for the current rate) and the profile it
// was made for in every binaural user, and sends it to the room worker. The
// replaced handle is moved into `released` so the caller frees it after the
// engine mutex is unlocked.
void install_hrtf_set(SpatialState& s, HrtfSetHandle set, const SpatialProfile& profile,
                      HrtfSetHandle& released);

// Every non-bypass block, before any rendering: the listener's glide, copied
// to the mixer, and the mixer's room scale.
void step_listener(SpatialState& s);

// The spatial stage of one block: separates the music layers, renders
// `left`/`right` (n <= 256) through the mixer or the upmixer, lifts the
// objects by their distance makeup, adds the room reverb and writes the mix,
// times the chain gain v, back into them; adds the mix's energy to `energy`.
// Audio thread, engine mutex held; never allocates.
void run_spatial_block(SpatialState& s, float* left, float* right, size_t n, float v,
                       double& energy);

}  // namespace ondara
