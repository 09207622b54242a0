/*
 * Filters audio with a linear-phase kernel by overlap-add convolution, and designs such kernels
 * from the magnitude response of the EQ bands. Samples enter one at a time through process; a full
 * block goes through run_block, which fills the channel's output queue and carries the rest in its
 * tail. Kernels are designed separately and copied in by load_kernel. The two channels keep their
 * own queues but share the transform buffers and the kernel, so calls on one object must not
 * overlap.
 */
#include "audio/eq/linear_phase_eq.h"

#include <algorithm>
#include <cmath>

#include "audio/eq/biquad_design.h"
#include "audio/eq/main_eq_design.h"

namespace ondara {

namespace {

// A forward and an inverse transform together multiply by 2048, so each such pair is scaled back
// once.
constexpr float kInverseScale = 1.0f / static_cast<float>(kLinearPhaseFftSize);

std::shared_ptr<const Fft> transform() { return Fft::get(kLinearPhaseFftSize); }

// cos ω, sin ω, cos 2ω, sin 2ω of every kernel bin, ω = 2πk/2048: the same for
// every design, so computed once.
struct BinTrig {
  std::vector<float> c1, s1, c2, s2;
};

// Built by the first call; C++ initialises a function's static once even when threads race for it.
const BinTrig& bin_trig() {
  static const BinTrig table = [] {
    BinTrig t{std::vector<float>(kLinearPhaseBins), std::vector<float>(kLinearPhaseBins),
              std::vector<float>(kLinearPhaseBins), std::vector<float>(kLinearPhaseBins)};
    for (size_t k = 0; k < kLinearPhaseBins; ++k) {
      const float w = 6.2831855f * static_cast<float>(k) / static_cast<float>(kLinearPhaseFftSize);
      t.c1[k] = std::cos(w);
      t.s1[k] = std::sin(w);
      t.c2[k] = std::cos(2.0f * w);
      t.s2[k] = std::sin(2.0f * w);
    }
    return t;
  }();
  return table;
}

// Hann window over taps 0…1022, peaking at 1.0 on the centre tap.
const std::array<float, kLinearPhaseTaps>& kernel_window() {
  static const std::array<float, kLinearPhaseTaps> window = [] {
    std::array<float, kLinearPhaseTaps> w{};
    for (size_t n = 0; n < kLinearPhaseTaps; ++n)
      w[n] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(n) /
                                    static_cast<float>(kLinearPhaseTail));
    return w;
  }();
  return window;
}

// Forward transform of a unit impulse at the centre tap, through `time`
// (left zeroed again) into `spectrum`.
void impulse_spectrum(const Fft& fft, std::span<float> time, std::complex<float>* spectrum) {
  std::fill(time.begin(), time.end(), 0.0f);
  time[kLinearPhaseCentreTap] = 1.0f;
  fft.forward_real(time.data(), spectrum);
  // reset_identity passes `block` as `time`, and run_block relies on its samples past the first
  // 256 being zero; a 1 left at the centre tap would be mixed into the audio.
  time[kLinearPhaseCentreTap] = 0.0f;
}

void run_block(LinearPhaseEq& eq, LinearPhaseChannel& ch) {
  // `block` stays zero past the first 256 samples: a block's linear
  // convolution (256 + 1022 samples) then fits the transform unwrapped.
  std::copy(ch.input_block.begin(), ch.input_block.end(), eq.block.begin());
  eq.fft->forward_real(eq.block.data(), eq.bins.data());
  for (size_t k = 0; k < kLinearPhaseBins; ++k) eq.bins[k] *= eq.kernel_spectrum[k];
  eq.fft->inverse_real(eq.bins.data(), eq.convolved.data());

  for (size_t j = 0; j < kLinearPhaseBlock; ++j)
    ch.output_queue[j] = eq.convolved[j] * kInverseScale + ch.tail[j];
  // Moves the old tail forward by one block and adds the new overhang. Going upwards works in
  // place because each read is 256 ahead of the write; from j = 766 on, no old tail is left to
  // carry.
  for (size_t j = 0; j < kLinearPhaseTail; ++j) {
    const float carried =
        j + kLinearPhaseBlock < kLinearPhaseTail ? ch.tail[j + kLinearPhaseBlock] : 0.0f;
    ch.tail[j] = carried + eq.convolved[kLinearPhaseBlock + j] * kInverseScale;
  }
  ch.queue_pos = 0;
  ch.queue_count = kLinearPhaseBlock;
}

}  // namespace

LinearPhaseEq LinearPhaseEq::create() {
  LinearPhaseEq eq;
  eq.fft = transform();
  eq.kernel_spectrum.assign(kLinearPhaseBins, {});
  eq.bins.assign(kLinearPhaseBins, {});
  eq.block.assign(kLinearPhaseFftSize, 0.0f);
  eq.convolved.assign(kLinearPhaseFftSize, 0.0f);
  // Must come last, since it uses the transform, `block` and the kernel spectrum set up above.
  eq.reset_identity();
  return eq;
}

// Makes the filter a pure delay: the one tap of value 1 sits at the centre, where a designed
// kernel has its peak too, so both have the same latency.
void LinearPhaseEq::reset_identity() { impulse_spectrum(*fft, block, kernel_spectrum.data()); }

// The sample arrays need no clearing: with the counts at zero, old contents are overwritten before
// they can be read.
void LinearPhaseEq::reset_state() {
  for (LinearPhaseChannel& ch : channels) {
    ch.input_count = 0;
    ch.tail.fill(0.0f);
    ch.queue_pos = 0;
    ch.queue_count = 0;
  }
}

void LinearPhaseEq::load_kernel(const LinearPhaseKernel& kernel) {
  // A kernel of another size, such as a default one with an empty spectrum, is ignored and the
  // current one stays. The copy reuses the existing storage, so nothing is allocated here.
  if (kernel.spectrum.size() != kernel_spectrum.size()) return;
  std::copy(kernel.spectrum.begin(), kernel.spectrum.end(), kernel_spectrum.begin());
}

// The first 255 calls return 0, and the 256th completes a block and returns its first sample. With
// the 511 samples up to the centre tap, the delay is 766 samples, about 16 ms at 48 kHz. Channel
// numbers above 1 use the second channel's state.
float LinearPhaseEq::process(float x, size_t channel) {
  LinearPhaseChannel& ch = channels[std::min<size_t>(channel, 1)];
  ch.input_block[ch.input_count++] = x;
  if (ch.input_count == kLinearPhaseBlock) {
    run_block(*this, ch);
    ch.input_count = 0;
  }
  if (ch.queue_count == 0) return 0.0f;
  --ch.queue_count;
  return ch.output_queue[ch.queue_pos++];
}

LinearPhaseKernel design_linear_phase_kernel(std::span<const EqBand> bands, float rate) {
  const auto fft = transform();
  const std::vector<BiquadCoeffs> sections = kernel_band_biquads(bands, rate);

  // Starting from 1.0 makes an empty band list a flat response, since the sections only multiply
  // into it.
  std::vector<float> magnitude(kLinearPhaseBins, 1.0f);
  const BinTrig& trig = bin_trig();
  multiply_cascade_magnitudes(sections, {trig.c1, trig.s1, trig.c2, trig.s2}, magnitude);
  FftBuffer<std::complex<float>> spectrum(kLinearPhaseBins);
  for (size_t k = 0; k < kLinearPhaseBins; ++k) spectrum[k] = {magnitude[k], 0.0f};
  // The magnitude is real and even: its inverse is the zero-phase response
  // (scaled by 2048), centred on index 0 and wrapped around.
  FftBuffer<float> zero_phase(kLinearPhaseFftSize);
  fft->inverse_real(spectrum.data(), zero_phase.data());

  // Taps past 1022 stay zero; that length is what lets a block's convolution fit the transform.
  FftBuffer<float> taps(kLinearPhaseFftSize, 0.0f);
  const auto& window = kernel_window();
  for (size_t n = 0; n < kLinearPhaseTaps; ++n) {
    // Rotates the wrapped response so that its peak lands on the centre tap: tap 0 reads index
    // 1537, tap 511 reads index 0 and tap 1022 reads index 511.
    const size_t from = (n + kLinearPhaseFftSize - kLinearPhaseCentreTap) % kLinearPhaseFftSize;
    taps[n] = window[n] * zero_phase[from] * kInverseScale;
  }
  LinearPhaseKernel kernel;
  kernel.spectrum.resize(kLinearPhaseBins);
  fft->forward_real(taps.data(), kernel.spectrum.data());
  return kernel;
}

void design_linear_phase_kernel(LinearPhaseEq& eq, std::span<const EqBand> bands) {
  eq.load_kernel(design_linear_phase_kernel(bands, eq.sample_rate));
}

// Gives the same spectrum as reset_identity, but as a separate kernel that can be passed to
// load_kernel.
LinearPhaseKernel linear_phase_identity_kernel() {
  LinearPhaseKernel kernel;
  kernel.spectrum.resize(kLinearPhaseBins);
  FftBuffer<float> time(kLinearPhaseFftSize);
  impulse_spectrum(*transform(), time, kernel.spectrum.data());
  return kernel;
}

}  // namespace ondara
