#pragma once
// Rendering the early reflections' paths (audio thread, engine mutex held,
// never allocates). Paths share their signal: the programme for the room's
// sources, one object's dry block for each object. Each signal is split once
// per block into three bands (the 380 Hz and 3500 Hz one-poles) written to
// three delay rings; a path reads the rings at its delay, weighs the bands
// and adds into its direction bin, which the binaural renderer plays.
#include <cstddef>
#include <vector>

#include "audio/spatial/early_reflections.h"

namespace ondara {

struct SpatialState;

// The floats make_reflection_rings holds for a rate.
size_t reflection_ring_floats(float rate);

// Points every path at its signal's rings: the programme's (room sources) or
// its object's (kept where the object had one, else a cleared one). Called
// after every rebuild; `fresh` forgets every signal's history first (the
// path set was replaced).
void assign_reflection_signals(EarlyReflections& r, bool fresh);

// One block (n <= 256) of every reflected path into EarlyReflections::left
// and right: fed with `mono` (room sources) or the objects' dry blocks.
void render_reflection_paths(SpatialState& s, const float* mono, const ObjectMixer* objects,
                             size_t n);

// Zeroes the rings and filters of every signal.
void reset_reflection_signals(EarlyReflections& r);

}  // namespace ondara
