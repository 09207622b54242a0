#include "audio/reverb/room_impulse_response.h"

#include <algorithm>
#include <array>
#include <complex>

#include "util/fft.h"

namespace ondara {
namespace {

void append_partition_spectra(const std::vector<float>& samples, size_t partitions, const Fft& fft,
                              std::vector<float>& re, std::vector<float>& im) {
  re.assign(partitions * kPaddedBins, 0.0f);
  im.assign(partitions * kPaddedBins, 0.0f);
  FftArray<float, 2 * kPartitionSize> window{};
  FftArray<std::complex<float>, kPartitionBins> bins{};
  for (size_t k = 0; k < partitions; ++k) {
    window.fill(0.0f);
    const size_t start = k * kPartitionSize;
    if (start < samples.size()) {
      const size_t count = std::min(kPartitionSize, samples.size() - start);
      std::copy_n(samples.begin() + ptrdiff_t(start), count, window.begin());
    }
    fft.forward_real(window.data(), bins.data());
    for (size_t b = 0; b < kPartitionBins; ++b) {
      re[k * kPaddedBins + b] = bins[b].real();
      im[k * kPaddedBins + b] = bins[b].imag();
    }
  }
}

}  // namespace

RoomImpulseResponse partition_response(const std::vector<float>& left,
                                       const std::vector<float>& right) {
  RoomImpulseResponse response;
  response.samples = std::max(left.size(), right.size());
  response.partitions = std::max<size_t>(1, (response.samples + kPartitionSize - 1) / kPartitionSize);
  const auto fft = Fft::get(2 * kPartitionSize);
  append_partition_spectra(left, response.partitions, *fft, response.left_re, response.left_im);
  append_partition_spectra(right, response.partitions, *fft, response.right_re, response.right_im);
  return response;
}

}  // namespace ondara
