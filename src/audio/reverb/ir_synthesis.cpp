/*
 * Builds a stereo impulse response by shaping noise with the histogram's energy and convolving it
 * with head-related filters. synthesize_room_ir fixes the length first, then computes two sets of
 * band gains that even out the filter bank and the chosen filter pairs. For each virtual direction
 * it fills a weight table, writes one mono signal and lets render_pair add that to both ears. The
 * sum is measured by peak_band_power and rescaled, so its level doesn't follow the histogram's
 * total energy.
 */
#include "audio/reverb/ir_synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "audio/reverb/band_filter_bank.h"
#include "audio/reverb/xorshift_rng.h"
#include "util/convert.h"
#include "util/fft.h"

namespace ondara {
namespace {

using Vec3 = std::array<float, 3>;

constexpr std::array<Vec3, kVirtualDirections> kDirections = {{
    {0.0f, 1.0f, 0.0f},
    {0.7071f, 0.7071f, 0.0f},
    {1.0f, 0.0f, 0.0f},
    {0.7071f, -0.7071f, 0.0f},
    {0.0f, -1.0f, 0.0f},
    {-0.7071f, -0.7071f, 0.0f},
    {-1.0f, 0.0f, 0.0f},
    {-0.7071f, 0.7071f, 0.0f},
    {0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, -1.0f},
}};
constexpr std::array<float, kOctaveBands> kBandWeights = {0.45f, 0.6f, 0.8f, 0.94f, 1.0f, 1.0f};
constexpr std::array<float, kOctaveBands> kBandCentres = {125.0f,  250.0f,  500.0f,
                                                          1000.0f, 2000.0f, 4000.0f};
// Zero samples past out.n; render_pair adds nothing there because it stops at mono.size().
constexpr size_t kTail = 64;
// With 256 new samples in a 512-point window, filters of up to 257 taps convolve without
// wrap-around.
constexpr size_t kChunk = 256;
constexpr size_t kFilterWindow = 512;

// Halves away from zero, saturating into size_t.
size_t round_index(float x) { return saturating_cast<size_t>(std::round(x)); }

// A positive yaw turns from front towards the left: 90° takes (0, 1, 0) to (−1, 0, 0).
Vec3 turned(const Vec3& v, float head_yaw) {
  const float psi = head_yaw * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(psi), s = std::sin(psi);
  return {v[0] * c - v[1] * s, v[0] * s + v[1] * c, v[2]};
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Picks the largest dot product, the earlier entry winning a tie. An empty set returns 0, which is
// no valid index, so the caller must rule that out first.
size_t nearest_hrtf(std::span<const HrtfDirection> hrtf, const Vec3& v) {
  const float len = std::max(std::sqrt(dot(v, v)), 1e-6f);
  size_t best = 0;
  float best_dot = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < hrtf.size(); ++i) {
    const float d = (hrtf[i].x * v[0] + hrtf[i].y * v[1] + hrtf[i].z * v[2]) / len;
    if (d > best_dot) best_dot = d, best = i;
  }
  return best;
}

// Gains that bring each band of the white noise through the filter bank to
// unit RMS.
std::array<float, kOctaveBands> noise_band_norms(float sample_rate) {
  BandFilterBank bank(sample_rate);
  XorShiftRng rng(0x96AF9CCB49675251ULL);
  std::array<float, kOctaveBands> sums{};
  for (int i = 0; i < 8192; ++i) {
    const auto y = bank.process(2.0f * rng.uniform() - 1.0f);
    for (size_t b = 0; b < kOctaveBands; ++b) sums[b] += y[b] * y[b];
  }
  std::array<float, kOctaveBands> norms;
  for (size_t b = 0; b < kOctaveBands; ++b)
    norms[b] = 1.0f / std::max(std::sqrt(sums[b] / 8192.0f), 1e-6f);
  return norms;
}

// Gains that give the chosen HRTF pairs unit mean power in every band.
std::array<float, kOctaveBands> hrtf_band_gains(std::span<const HrtfDirection> hrtf,
                                                const std::array<size_t, kVirtualDirections>& chosen,
                                                float sample_rate) {
  const float bin_width = sample_rate / float(kFilterWindow);
  std::array<float, kOctaveBands> gains;
  for (size_t b = 0; b < kOctaveBands; ++b) {
    // The edges lie half an octave either side of the centre. At 48 kHz a bin is 93.75 Hz wide, so
    // 500 Hz covers bins 4 to 7 and 125 Hz gets bin 1 alone; lo + 1 keeps hi - lo from being zero.
    const size_t lo = std::max<size_t>(1, round_index(kBandCentres[b] / 1.41421354f / bin_width));
    const size_t hi = std::max(std::min<size_t>(round_index(kBandCentres[b] * 1.41421354f / bin_width), 256),
                               lo + 1);
    float average = 0.0f;
    for (size_t h : chosen) {
      float power = 0.0f;
      for (size_t k = lo; k < hi; ++k)
        power += std::norm(hrtf[h].left_spectrum[k]) + std::norm(hrtf[h].right_spectrum[k]);
      average += power / float(2 * (hi - lo));
    }
    average /= float(kVirtualDirections);
    gains[b] = 1.0f / std::sqrt(std::max(average, 1e-6f));
  }
  return gains;
}

// Overlap-save convolution of `mono` with one HRTF pair in chunks of 256
// samples, added into the first mono.size() samples of the outputs; chunks
// whose last 512 input samples are all zero add nothing.
void render_pair(const std::vector<float>& mono, const HrtfDirection& pair, std::vector<float>& left,
                 std::vector<float>& right) {
  const auto fft = Fft::get(kFilterWindow);
  FftArray<float, kFilterWindow> window{};
  FftArray<float, kFilterWindow> result{};
  FftArray<std::complex<float>, kFilterWindow / 2 + 1> spectrum{}, product{};
  for (size_t start = 0; start < mono.size(); start += kChunk) {
    const size_t c = std::min(kChunk, mono.size() - start);
    const size_t end = start + c;
    bool silent = true;
    // The window ends at the chunk's last sample, and positions before the signal's start read as
    // zero. In the first full chunk, slots 0 to 255 are zero and slot 256 is mono[0].
    for (size_t i = 0; i < kFilterWindow; ++i) {
      window[i] = end + i >= kFilterWindow ? mono[end + i - kFilterWindow] : 0.0f;
      silent = silent && window[i] == 0.0f;
    }
    if (silent) continue;
    fft->forward_real(window.data(), spectrum.data());
    for (int ear = 0; ear < 2; ++ear) {
      const std::complex<float>* filter = ear == 0 ? pair.left_spectrum.data() : pair.right_spectrum.data();
      std::vector<float>& out = ear == 0 ? left : right;
      for (size_t k = 0; k < product.size(); ++k) product[k] = spectrum[k] * filter[k];
      fft->inverse_real(product.data(), result.data());
      // The last c results are free of circular wrap; the division undoes the unscaled inverse
      // transform.
      for (size_t k = 0; k < c; ++k) out[start + k] += result[kFilterWindow - c + k] / float(kFilterWindow);
    }
  }
}

}  // namespace

// A unit arrival straight on gives 0.3, one at right angles 0.1 and one from the opposite side 0.
// A zero arrival vector gives each direction 0.1.
float direction_share(size_t direction, const Vec3& arrival, float head_yaw) {
  return std::max(0.0f, 1.0f + 2.0f * dot(arrival, turned(kDirections[direction], head_yaw))) / 10.0f;
}

float peak_band_power(std::span<const float> samples, float sample_rate) {
  size_t n = 1;
  while (n < samples.size()) n *= 2;
  if (n < 2) n = 2;
  FftBuffer<float> padded(n, 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin());
  FftBuffer<std::complex<float>> spectrum(n / 2 + 1);
  Fft::get(n)->forward_real(padded.data(), spectrum.data());
  float best = 0.0f;
  for (float centre : {250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f}) {
    const size_t lo = saturating_cast<size_t>(centre / 1.4142135f / sample_rate * float(n));
    const size_t hi =
        std::min(n / 2, saturating_cast<size_t>(centre * 1.4142135f / sample_rate * float(n)));
    if (lo >= hi) continue;
    float sum = 0.0f;
    for (size_t k = lo; k < hi; ++k) sum += std::norm(spectrum[k]);
    best = std::max(best, sum / float(hi - lo));
  }
  return best;
}

SynthesizedResponse synthesize_room_ir(const EnergyHistogram& histogram, size_t earliest_bin,
                                       std::span<const HrtfDirection> hrtf,
                                       const SynthesisParams& params) {
  constexpr size_t kBins = EnergyHistogram::kBins;
  const float rate = params.sample_rate;
  const size_t spb = std::max<size_t>(1, round_index(0.002f * rate));
  earliest_bin = std::min(earliest_bin, kBins - 1);

  float peak = 0.0f;
  std::vector<float> broadband(kBins);
  for (size_t k = 0; k < kBins; ++k) {
    float sum = 0.0f;
    for (size_t b = 0; b < kOctaveBands; ++b) sum += histogram.energy(k, b);
    broadband[k] = sum;
    peak = std::max(peak, sum);
  }
  size_t last = earliest_bin;
  // Finds the last bin within 60 dB of the loudest. In a silent histogram nothing passes and last
  // stays at earliest_bin.
  for (size_t k = kBins; k-- > 0;)
    if (broadband[k] > peak * 1e-6f) {
      last = k;
      break;
    }
  // Up to eight more bins, 16 ms, give the filters room to ring out before the response is cut.
  const size_t final_bin = std::min(last + 8, kBins - 1);

  SynthesizedResponse out;
  out.n = spb * (final_bin + 1);
  out.left.assign(out.n + kTail, 0.0f);
  out.right.assign(out.n + kTail, 0.0f);
  // A silent room still returns zero-filled buffers of the full length; leaving here also keeps an
  // empty HRTF set away from the indexing below.
  if (!(peak > 0.0f) || hrtf.empty()) return out;

  const auto norms = noise_band_norms(rate);
  std::array<size_t, kVirtualDirections> chosen;
  // Filters are picked for the unturned directions since they are fixed to the head; the yaw
  // enters later, where the energy is looked up.
  for (size_t d = 0; d < kVirtualDirections; ++d) chosen[d] = nearest_hrtf(hrtf, kDirections[d]);
  const auto gains = hrtf_band_gains(hrtf, chosen, rate);

  // Envelope weights per bin and band, with one zero row past the final bin.
  std::vector<std::array<float, kOctaveBands>> weights(final_bin + 2);
  std::vector<float> mono(out.n);
  for (size_t d = 0; d < kVirtualDirections; ++d) {
    const Vec3 v = turned(kDirections[d], params.head_yaw);
    bool any = false;
    for (auto& row : weights) row.fill(0.0f);
    for (size_t k = earliest_bin; k <= final_bin; ++k) {
      const float* bin = histogram.bin(k);
      for (size_t b = 0; b < kOctaveBands; ++b) {
        if (!(bin[b] > 0.0f)) continue;
        // Dividing by the energy gives the mean arrival vector. It is shorter than one when
        // arrivals disagree, which spreads the bin more evenly over the directions.
        const Vec3 m = {bin[6 + b] / bin[b], bin[12 + b] / bin[b], bin[18 + b] / bin[b]};
        const float e = std::max(0.0f, 1.0f + 2.0f * dot(m, v)) / 10.0f * bin[b];
        if (!(e > 0.0f)) continue;
        // The energy is split over the bin's samples and rooted into an amplitude: 0.96 over 96
        // samples gives 0.1.
        weights[k][b] = std::sqrt(e / float(spb)) * kBandWeights[b] * gains[b];
        any = any || weights[k][b] > 0.0f;
      }
    }
    if (!any) continue;

    BandFilterBank bank(rate);
    // The seed depends on the direction index alone, so directions get different noise while a
    // repeated call gives the same.
    XorShiftRng rng(((uint64_t(d) * 0x9E3779B97F4A7C15ULL) | 1ULL) + 0x8B37C993AF4B208ULL);
    std::fill(mono.begin(), mono.end(), 0.0f);
    for (size_t k = earliest_bin; k <= final_bin; ++k) {
      for (size_t j = 0; j < spb; ++j) {
        const auto y = bank.process(2.0f * rng.uniform() - 1.0f);
        const float f = float(j) / float(spb);
        float sample = 0.0f;
        // The weight glides from this bin's value to the next one's, which avoids steps at bin
        // borders; in final_bin it runs down towards the zero row.
        for (size_t b = 0; b < kOctaveBands; ++b)
          sample += norms[b] * y[b] * ((1.0f - f) * weights[k][b] + f * weights[k + 1][b]);
        mono[k * spb + j] = sample;
      }
    }
    render_pair(mono, hrtf[chosen[d]], out.left, out.right);
  }

  const float power =
      (peak_band_power(out.left, rate) + peak_band_power(out.right, rate)) / 2.0f;
  if (power > 0.0f) {
    const float t = estimate_rt60(histogram, 2);
    // A 0.8 s decay gives factor 1, 2 s gives 1.73 limited to 1.35, and a result of 0 is raised to
    // 0.05 s and ends at 0.35.
    const float factor =
        std::min(1.35f, std::max(0.35f, std::pow(std::max(t, 0.05f) / 0.8f, 0.6f)));
    // One scale for both ears keeps their level difference.
    const float scale = params.wet_level * factor / std::sqrt(power);
    for (float& s : out.left) s *= scale;
    for (float& s : out.right) s *= scale;
  }
  return out;
}

}  // namespace ondara
