/*
 * Transforms each ear of a response partition by partition and scatters the bins into the
 * interleaved layout. partition_response must size both arrays first, because the helpers below
 * write in place by computed offsets.
 */
#include "audio/reverb/room_impulse_response.h"

#include <algorithm>
#include <array>
#include <complex>

namespace ondara {
namespace {

// Partition k's spectrum of one ear into its place: `ear` 0 or 1.
void place_partition(RoomImpulseResponse& r, size_t k, size_t ear,
                     const std::complex<float>* bins) {
  for (size_t b = 0; b < kBinBlocks; ++b) {
    // With 10 partitions, b = 2 and k = 3 land at float (20 + 3) · 64 = 1472, the right ear 32
    // floats further.
    float* step = r.spectra.data() + (b * r.partitions + k) * kResponseStep + ear * 2 * kBinBlock;
    for (size_t j = 0; j < kBinBlock; ++j) {
      step[j] = bins[b * kBinBlock + j].real();
      step[kBinBlock + j] = bins[b * kBinBlock + j].imag();
    }
  }
  r.nyquist[2 * k + ear] = bins[kPartitionSize].real();
}

void place_ear(RoomImpulseResponse& r, size_t ear, const std::vector<float>& samples, const Fft& fft) {
  FftArray<float, 2 * kPartitionSize> window{};
  FftArray<std::complex<float>, kPartitionBins> bins{};
  for (size_t k = 0; k < r.partitions; ++k) {
    // Clears the last partition's samples, so a short or absent tail and the upper half are zeros.
    window.fill(0.0f);
    const size_t start = k * kPartitionSize;
    if (start < samples.size()) {
      const size_t count = std::min(kPartitionSize, samples.size() - start);
      std::copy_n(samples.begin() + ptrdiff_t(start), count, window.begin());
    }
    fft.forward_real(window.data(), bins.data());
    place_partition(r, k, ear, bins.data());
  }
}

}  // namespace

RoomImpulseResponse partition_response(const std::vector<float>& left,
                                       const std::vector<float>& right) {
  RoomImpulseResponse response;
  response.samples = std::max(left.size(), right.size());
  // Rounds up: 600 samples give 855 / 256 = 3 partitions, and an empty response still gets one
  // silent partition.
  response.partitions = std::max<size_t>(1, (response.samples + kPartitionSize - 1) / kPartitionSize);
  response.spectra.assign(kBinBlocks * response.partitions * kResponseStep, 0.0f);
  response.nyquist.assign(2 * response.partitions, 0.0f);
  const auto fft = Fft::get(2 * kPartitionSize);
  place_ear(response, 0, left, *fft);
  place_ear(response, 1, right, *fft);
  return response;
}

}  // namespace ondara
