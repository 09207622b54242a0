#pragma once
// A binaural room response cut into 256-sample partitions for the reverb's
// uniformly partitioned convolution. Partition k holds bins 0 … 256 of the
// unscaled 512-point FFT of response samples 256k … 256k + 255 followed by 256
// zeros. Real and imaginary parts sit in separate arrays, each partition
// padded to 260 bins (the padding is zero) so the multiply-accumulate runs over
// whole vectors.
#include <cstddef>
#include <vector>

namespace ondara {

inline constexpr size_t kPartitionSize = 256;
inline constexpr size_t kPartitionBins = 257;
inline constexpr size_t kPaddedBins = 260;

struct RoomImpulseResponse {
  size_t partitions = 0;
  std::vector<float> left_re, left_im, right_re, right_im;  // partitions × 260 each
  // Samples of the time-domain response it was cut from.
  size_t samples = 0;
  // Intrusive link for the list of responses handed back to be freed.
  RoomImpulseResponse* next_retired = nullptr;

  const float* left_re_of(size_t k) const { return left_re.data() + k * kPaddedBins; }
  const float* left_im_of(size_t k) const { return left_im.data() + k * kPaddedBins; }
  const float* right_re_of(size_t k) const { return right_re.data() + k * kPaddedBins; }
  const float* right_im_of(size_t k) const { return right_im.data() + k * kPaddedBins; }
};

// Cuts a stereo response (equal lengths) into partitions; at least one.
RoomImpulseResponse partition_response(const std::vector<float>& left,
                                       const std::vector<float>& right);

}  // namespace ondara
