#pragma once
// A binaural room response cut into 256-sample partitions for the reverb's
// uniformly partitioned convolution. Partition k holds bins 0 … 256 of the
// unscaled 512-point FFT of response samples 256k … 256k + 255 followed by 256
// zeros. The layout serves the multiply-accumulate, which keeps 16 bins of
// both ears in registers while it walks every partition: bins 0 … 255 sit in
// 16 blocks of 16 bins, each block holding every partition in turn as
// [left re, left im, right re, right im] × 16 floats (256 bytes, 64-byte
// aligned). Bin 256 (real, as is bin 0's imaginary part being zero) sits
// apart, two floats per partition.
#include <cstddef>
#include <vector>

#include "util/fft.h"

namespace ondara {

inline constexpr size_t kPartitionSize = 256;
inline constexpr size_t kPartitionBins = 257;
inline constexpr size_t kBinBlock = 16;
inline constexpr size_t kBinBlocks = kPartitionSize / kBinBlock;
// Floats of one partition in one bin block: four arrays of 16.
inline constexpr size_t kResponseStep = 4 * kBinBlock;

struct RoomImpulseResponse {
  size_t partitions = 0;
  FftBuffer<float> spectra;  // kBinBlocks × partitions × kResponseStep
  FftBuffer<float> nyquist;  // partitions × {left, right}
  // Samples of the time-domain response it was cut from.
  size_t samples = 0;
  // Intrusive link for the list of responses handed back to be freed.
  RoomImpulseResponse* next_retired = nullptr;

  const float* bin_block(size_t b) const { return spectra.data() + b * partitions * kResponseStep; }
};

// Cuts a stereo response (equal lengths) into partitions; at least one.
RoomImpulseResponse partition_response(const std::vector<float>& left,
                                       const std::vector<float>& right);

}  // namespace ondara
