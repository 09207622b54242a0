#pragma once
// A shoebox room reduced to what the tracers need: its size, the listener, the
// sources, and for every face and box the six band absorptions and the
// scattering of its material.
#include <array>
#include <vector>

#include "audio/reverb/energy_histogram.h"

namespace ondara {

struct Surface {
  std::array<float, kOctaveBands> absorption{};
  float scattering = 0.0f;  // share of reflections scattered diffusely, 0 … 1
};

struct TraceSource {
  float x = 0, y = 0, z = 0, gain = 1;
};

struct TraceBox {
  std::array<float, 3> min{}, max{};
  Surface surface;
};

// Faces in the order x = 0, x = width, y = 0, y = length, z = 0, z = height.
struct TraceRoom {
  float width = 0, length = 0, height = 0;
  float listener_x = 0, listener_y = 0, listener_z = 0, listener_azimuth = 0;
  std::array<Surface, 6> faces{};
  std::vector<TraceSource> sources;
  std::vector<TraceBox> boxes;
};

}  // namespace ondara
