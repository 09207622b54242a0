/*
 * Turns measured impulse responses into delayed minimum-phase filters. ResampleKernel changes a
 * response's rate; HrtfStages takes spectra, averages their power around each bin and rebuilds a
 * time response from the resulting magnitudes. Whatever depends only on the rate or the lengths is
 * worked out in the constructors, and the const methods only read it. The inverse transform is
 * unscaled, so min_phase divides by 512 after each one.
 */
#include "audio/spatial/hrtf_stages.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"
#include "util/fft.h"

namespace ondara {

ResampleKernel::ResampleKernel(size_t in_len, float ratio, size_t out_len) : outputs_(out_len) {
  // When the rate goes down, b lowers the sinc's cutoff to the new Nyquist limit and widens its
  // reach to match: a ratio of 0.5 reads 32 input samples to each side instead of 16. Scaling the
  // weights by b keeps the level unchanged.
  const double b = std::min(static_cast<double>(ratio), 1.0);
  for (size_t i = 0; i < out_len; ++i) {
    const double p = static_cast<double>(i) / ratio;
    // Clamped to the input's ends. An output whose position lies far past the last sample gets lo
    // above hi, hence no weights and a value of zero.
    const double lo = std::max(0.0, std::floor(p - 16.0 / b));
    const double hi = std::min(static_cast<double>(in_len) - 1.0, std::ceil(p + 16.0 / b));
    Output& o = outputs_[i];
    o.first = static_cast<size_t>(lo);
    for (auto n = static_cast<size_t>(lo); static_cast<double>(n) <= hi; ++n)
      o.weights.push_back(
          static_cast<float>(b * windowed_sinc_tap((p - static_cast<double>(n)) * b)));
  }
}

std::vector<float> ResampleKernel::apply(std::span<const float> h) const {
  std::vector<float> out(outputs_.size());
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Output& o = outputs_[i];
    double sum = 0.0;
    // The second condition lets a response shorter than in_len be used, as if zeros followed it.
    for (size_t t = 0; t < o.weights.size() && o.first + t < h.size(); ++t)
      sum += static_cast<double>(h[o.first + t]) * o.weights[t];
    out[i] = static_cast<float>(sum);
  }
  return out;
}

HrtfStages::HrtfStages(float rate) : df_(rate / 512.0f), fft_(Fft::get(kHrtfFftSize)) {
  for (size_t k = 0; k < kHrtfBins; ++k) {
    // Bin 0 borrows bin 1's range, since a band around 0 Hz would have no width. Bin 100 averages
    // bins 94 to 106, and bin 256 averages 241 to 256 because the top is cut at the last bin.
    const float f = std::max(static_cast<float>(k) * df_, df_);
    const auto hi = std::min<long>(static_cast<long>(std::ceil(f * 1.0594631f / df_)), 256);
    const auto lo = std::clamp<long>(static_cast<long>(std::floor(f * 0.9438743f / df_)), 0, hi);
    lo_[k] = static_cast<uint16_t>(lo);
    hi_[k] = static_cast<uint16_t>(hi);
  }
}

HrtfStages::~HrtfStages() = default;

Spectrum512 HrtfStages::spectrum(std::span<const float> samples) const {
  std::array<float, kHrtfFftSize> padded{};
  std::copy_n(samples.begin(), std::min(samples.size(), kHrtfFftSize), padded.begin());
  Spectrum512 out{};
  fft_->forward_real(padded.data(), out.data());
  // The upper half is the conjugate mirror of the lower, as for any real signal: bin 257 copies
  // bin 255.
  for (size_t k = kHrtfBins; k < kHrtfFftSize; ++k) out[k] = std::conj(out[kHrtfFftSize - k]);
  return out;
}

std::array<double, kHrtfBins> HrtfStages::smooth_power(
    const std::array<double, kHrtfBins>& power) const {
  // prefix[k] is the sum of the bins below k, so each average costs one subtraction however wide
  // its range. Both ends are included: bin 100 is (prefix[107] - prefix[94]) / 13.
  std::array<double, kHrtfBins + 1> prefix{};
  for (size_t k = 0; k < kHrtfBins; ++k) prefix[k + 1] = prefix[k] + power[k];
  std::array<double, kHrtfBins> out{};
  for (size_t k = 0; k < kHrtfBins; ++k)
    out[k] = (prefix[hi_[k] + 1] - prefix[lo_[k]]) / static_cast<double>(hi_[k] - lo_[k] + 1);
  return out;
}

std::array<float, kHrtfBins> HrtfStages::smoothed(
    const Spectrum512& x, const std::array<float, kHrtfBins>& correction) const {
  std::array<double, kHrtfBins> power{};
  for (size_t k = 0; k < kHrtfBins; ++k) {
    const double m = static_cast<double>(std::abs(x[k])) * correction[k];
    power[k] = m * m;
  }
  const auto smooth = smooth_power(power);
  std::array<float, kHrtfBins> m{};
  for (size_t k = 0; k < kHrtfBins; ++k) {
    double v = std::sqrt(std::max(smooth[k], 1e-10));
    const double f = static_cast<double>(k) * df_;
    if (f < 400.0) {
      // The measured magnitude fades into exactly 1 going down: at 325 Hz g is 0.5 and the two
      // count equally.
      const double g = std::clamp((f - 250.0) / 150.0, 0.0, 1.0);
      v = g * v + (1.0 - g);
    }
    m[k] = static_cast<float>(v);
  }
  return m;
}

std::array<float, kHrtfBins> HrtfStages::frontal_correction(
    const std::array<double, kHrtfBins>& power) const {
  const auto smooth = smooth_power(power);
  std::array<float, kHrtfBins> c{};
  for (size_t k = 0; k < kHrtfBins; ++k) {
    // Bins outside 200 Hz to 16 kHz reuse the gain at the nearer edge. At 44.1 kHz those edges are
    // bins 2 and 186.
    const double f = std::clamp(static_cast<double>(k) * df_, 200.0, 16000.0);
    const size_t j = std::min<size_t>(static_cast<size_t>(std::lround(f / df_)), 256);
    // The gain is the inverse of the smoothed magnitude, held between 0.25 and 4 so that deep
    // notches are not boosted without limit.
    c[k] = static_cast<float>(std::clamp(1.0 / std::sqrt(std::max(smooth[j], 1e-12)), 0.25, 4.0));
  }
  return c;
}

float HrtfStages::bass_cut_weight(size_t k, double frontality) const {
  const double f = static_cast<double>(k) * df_;
  const double g = f * f / (f * f + 250000.0);
  // A frontality of 0 gives 1, no cut at all; at 1 the weight is 0.5 at 500 Hz. The floor keeps
  // bin 0 above zero.
  return static_cast<float>(std::pow(std::max(g, 0.0001), frontality));
}

std::array<float, kHrirLength> HrtfStages::min_phase(const std::array<float, kHrtfBins>& m,
                                                     float delay) const {
  // Real cepstrum, folded onto positive quefrencies, back to a spectrum.
  std::array<std::complex<float>, kHrtfBins> bins{};
  // The clamp keeps the logarithm finite for a zero magnitude.
  for (size_t k = 0; k < kHrtfBins; ++k) bins[k] = std::log(std::clamp(m[k], 0.001f, 30.0f));
  std::array<float, kHrtfFftSize> c{};
  fft_->inverse_real(bins.data(), c.data());
  std::array<float, kHrtfFftSize> folded{};
  folded[0] = c[0] / 512.0f;
  // Doubling entries 1 to 255 and leaving the upper half zero makes the cepstrum causal, which
  // gives the minimum phase. Entries 0 and 256 are their own mirror images, so they are not
  // doubled.
  for (size_t n = 1; n < 256; ++n) folded[n] = c[n] * (2.0f / 512.0f);
  folded[256] = c[256] / 512.0f;
  fft_->forward_real(folded.data(), bins.data());
  for (auto& b : bins) b = std::exp(b);
  std::array<float, kHrtfFftSize> r{};
  fft_->inverse_real(bins.data(), r.data());
  for (auto& v : r) v /= 512.0f;

  // Fractional delay: the tap for a distance j between output and input
  // depends only on the delay's fraction, so the 33 taps are made once.
  const double whole = std::floor(static_cast<double>(delay));
  const double frac = static_cast<double>(delay) - whole;
  std::array<double, 34> taps{};  // j = -16 ... 17
  for (int j = -16; j <= 17; ++j) taps[static_cast<size_t>(j + 16)] = windowed_sinc_tap(j - frac);
  std::array<float, kHrirLength> out{};
  const long shift = static_cast<long>(whole);
  for (long k = 0; k < static_cast<long>(kHrirLength); ++k) {
    double sum = 0.0;
    for (int j = -16; j <= 17; ++j) {
      // A delay of 38.05 splits into a shift of 38 and a fraction of 0.05, so r[0] is centred just
      // after output 38. Indices outside r count as silence instead of wrapping round. A delay
      // under 16 would cut off the start of the sinc.
      const long n = k - shift - j;
      if (n < 0 || n > 511) continue;
      sum += static_cast<double>(r[static_cast<size_t>(n)]) * taps[static_cast<size_t>(j + 16)];
    }
    out[static_cast<size_t>(k)] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace ondara
