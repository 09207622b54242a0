#pragma once
// Monte Carlo ray tracer of a shoebox room with boxes: 6000 rays per source
// lose energy per band at every surface, reflect specularly or diffusely and
// deposit what passes a 0.5 m sphere around the listener into an energy
// histogram. The direct sound and short purely specular face paths (at most
// two reflections, at most 17 m) deposit nothing: the early-reflection
// renderer plays those. A pure function of its input: the same room gives the
// same bits.
#include <cstddef>

#include "audio/reverb/energy_histogram.h"
#include "audio/spatial/room_scene.h"

namespace ondara {

struct TraceResult {
  EnergyHistogram histogram;
  // Smallest bin of any deposit (zero-energy deposits count), 0 without one.
  size_t earliest_bin = 0;
};

TraceResult trace_room(const RoomGeometry& room);

}  // namespace ondara
