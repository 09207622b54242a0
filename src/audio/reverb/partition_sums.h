#pragma once
// The reverb's multiply-accumulate: for every bin, the sum over a response's
// partitions i of (the input spectrum of i blocks ago) × (partition i), both
// ears, added in partition order. Bins outermost: 16 bins of both ears stay
// in registers while the loop walks every partition. A baseline x86-64 build
// and an AVX2/FMA build (chosen by active_simd_level(); equal within float
// rounding). Neither allocates.
#include <cstddef>

#include "audio/reverb/room_impulse_response.h"

namespace ondara {

// Floats of one input spectrum in one bin block: re × 16, im × 16.
inline constexpr size_t kDelayStep = 2 * kBinBlock;

// The delay line of input spectra: a ring of `slots` spectra laid out as the
// response's (kBinBlocks × slots × kDelayStep, bin 256 apart), `newest` the
// slot of the latest block; the ring runs backwards, so partition i meets slot
// (newest + i) mod slots.
struct SpectrumRing {
  const float* spectra = nullptr;
  const float* nyquist = nullptr;
  size_t slots = 0;
  size_t newest = 0;
};

struct alignas(64) PartitionSums {
  float left_re[kPartitionSize], left_im[kPartitionSize];
  float right_re[kPartitionSize], right_im[kPartitionSize];
  float left_nyquist = 0.0f, right_nyquist = 0.0f;
};

// Needs response.partitions <= ring.slots.
void sum_partitions(const SpectrumRing& ring, const RoomImpulseResponse& response,
                    PartitionSums& out);

}  // namespace ondara
