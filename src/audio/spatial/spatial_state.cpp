#include "audio/spatial/spatial_state.h"

#include <utility>

namespace ondara {

void reset_spatial_processing(SpatialState& s) { s.upmixer.reset_state(); }

void install_hrtf_set(SpatialState& s, HrtfSetHandle set, const SpatialProfile& profile,
                      HrtfSetHandle& released) {
  s.upmixer.profile = profile;
  released = std::exchange(s.upmixer.hrtf, std::move(set));
}

void run_spatial_block(SpatialState& s, float* left, float* right, size_t n, float v,
                       double& energy) {
  Upmixer& up = s.upmixer;
  up.process(left, right, n);
  for (size_t i = 0; i < n; ++i) {
    const float l = up.out_l[i] * v, r = up.out_r[i] * v;
    left[i] = l;
    right[i] = r;
    energy += static_cast<double>(l) * l + static_cast<double>(r) * r;
  }
}

}  // namespace ondara
