#pragma once
// The linear-phase alternative to the main EQ cascade: the same magnitude
// response as a symmetric 1023-tap FIR, run by overlap-add fast convolution in
// 256-sample blocks with 2048-point transforms. Every frequency is delayed by
// exactly 766 samples (255 of block queueing plus the kernel's centre tap 511).
//
// Kernels are designed off the audio path (design_linear_phase_kernel) and
// copied in with load_kernel; process() never allocates.
#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/eq/eq_records.h"
#include "util/fft.h"

namespace ondara {

inline constexpr size_t kLinearPhaseFftSize = 2048;
inline constexpr size_t kLinearPhaseBlock = 256;
inline constexpr size_t kLinearPhaseTaps = 1023;
inline constexpr size_t kLinearPhaseCentreTap = 511;
inline constexpr size_t kLinearPhaseTail = kLinearPhaseTaps - 1;
inline constexpr size_t kLinearPhaseLatency = kLinearPhaseBlock - 1 + kLinearPhaseCentreTap;
// The kernel is real, so half the spectrum (plus the Nyquist bin) describes it.
inline constexpr size_t kLinearPhaseBins = kLinearPhaseFftSize / 2 + 1;

// A kernel's transform, ready to multiply block spectra with.
struct LinearPhaseKernel {
  FftBuffer<std::complex<float>> spectrum;  // kLinearPhaseBins values
};

struct LinearPhaseChannel {
  std::array<float, kLinearPhaseBlock> input_block{};
  size_t input_count = 0;
  std::array<float, kLinearPhaseTail> tail{};
  // Holds at most one block: it is refilled exactly when it runs dry.
  std::array<float, kLinearPhaseBlock> output_queue{};
  size_t queue_pos = 0;
  size_t queue_count = 0;
};

struct LinearPhaseEq {
  // Aligned, so the transforms take FFTW's vectorised plans.
  FftBuffer<std::complex<float>> kernel_spectrum;  // kLinearPhaseBins
  FftBuffer<std::complex<float>> bins;             // block spectrum work buffer
  FftBuffer<float> block;                          // 2048 samples, zero past the block
  FftBuffer<float> convolved;                      // 2048 samples
  std::array<LinearPhaseChannel, 2> channels;
  std::shared_ptr<const Fft> fft;
  float sample_rate = 48000.0f;  // rate band lists are designed at; processing ignores it

  // Plans the transforms and starts with the identity kernel (a pure delay).
  static LinearPhaseEq create();

  void reset_identity();
  // Empties the blocks, tails and queues of both channels; kernel and rate stay.
  void reset_state();
  // Takes effect from the next block; tails are kept.
  void load_kernel(const LinearPhaseKernel& kernel);
  // One sample of channel 0 (left) or 1 (right); 0 until the first block is done.
  float process(float x, size_t channel);
};

// The kernel realising the magnitude of `bands` designed at `rate` (bands whose
// design fails are left out; no bands give the identity kernel): zero-phase
// response, shifted to the centre tap and Hann-windowed over 1023 taps.
LinearPhaseKernel design_linear_phase_kernel(std::span<const EqBand> bands, float rate);
// The same, designed at the instance's rate and loaded into it.
void design_linear_phase_kernel(LinearPhaseEq& eq, std::span<const EqBand> bands);

LinearPhaseKernel linear_phase_identity_kernel();

}  // namespace ondara
