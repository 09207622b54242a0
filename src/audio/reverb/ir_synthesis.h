#pragma once
// Turns a traced energy histogram into a binaural room response: the arriving
// energy is shared among ten fixed directions around the head by how well each
// bin's mean arrival direction matches them; each direction shapes seeded
// white noise, band by band, to the square root of its energy envelope and is
// rendered through the nearest HRTF pair; the sum is levelled by the room's
// 500 Hz reverberation time and the wet level. Deterministic.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "audio/reverb/energy_histogram.h"
#include "audio/spatial/hrtf_set.h"

namespace ondara {

struct SynthesisParams {
  float sample_rate = 48000.0f;
  float head_yaw = 0.0f;  // degrees
  float wet_level = 0.0f;
};

struct SynthesizedResponse {
  std::vector<float> left, right;  // n + 64 samples each
  size_t n = 0;
};

SynthesizedResponse synthesize_room_ir(const EnergyHistogram& histogram, size_t earliest_bin,
                                       std::span<const HrtfDirection> hrtf,
                                       const SynthesisParams& params);

// Largest mean bin power of the 250 … 4000 Hz octaves in the unscaled FFT of
// the samples, zero-padded to a power of two.
float peak_band_power(std::span<const float> samples, float sample_rate);

// Share of an energy arriving from `arrival` (listener frame) that virtual
// direction `direction` receives with the head turned by `head_yaw` degrees.
float direction_share(size_t direction, const std::array<float, 3>& arrival, float head_yaw);

inline constexpr size_t kVirtualDirections = 10;

}  // namespace ondara
