/*
 * Measures gated loudness and generates noise at a chosen level. For the measurement each channel
 * passes through two filters, its squared output is summed into 100 ms steps shared by the
 * channels, and overlapping groups of four steps form the blocks that two gating passes average.
 * The noise is filtered first and scaled last, from its own measured level.
 */
#include "support/loudness.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace ondara::test {
namespace {

// Coefficients are already divided by a0. `z1` and `z2` carry the signal's history from sample to
// sample, so an instance serves one channel only.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0.0, z2 = 0.0;
  double step(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The K-weighting's two stages (a high shelf for the head, a high-pass for
// the revised low-frequency B curve) at any rate.
std::vector<Biquad> k_weighting(double rate) {
  constexpr double kPi = 3.14159265358979323846;
  double k = std::tan(kPi * 1681.974450955533 / rate);
  double q = 0.7071752369554196;
  // `vh` is about 1.585, or 4 dB: the shelf's gain at the top of the band, while its gain at zero
  // frequency is 1.
  const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                     (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                     (1.0 - k / q + k * k) / a0};
  k = std::tan(kPi * 38.13547087602444 / rate);
  q = 0.5003270373238773;
  a0 = 1.0 + k / q + k * k;
  // The numerator 1, -2, 1 sums to zero, so a constant offset is removed completely.
  const Biquad high_pass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  return {shelf, high_pass};
}

double lufs(double mean_square) { return -0.691 + 10.0 * std::log10(std::max(mean_square, 1e-30)); }

}  // namespace

double integrated_loudness(std::span<const float> interleaved, size_t channels, double rate) {
  const size_t frames = channels ? interleaved.size() / channels : 0;
  const size_t step = static_cast<size_t>(std::lround(0.1 * rate));
  const size_t block = 4 * step;
  // At 48 kHz a step is 4800 frames and a block 19200. Zero channels give zero frames and end here
  // as well.
  if (frames < block || step == 0) return -999.0;
  // Squared K-weighted samples summed over the channels, per 100 ms step.
  std::vector<double> steps(frames / step, 0.0);
  for (size_t c = 0; c < channels; ++c) {
    std::vector<Biquad> filters = k_weighting(rate);
    // Frames after the last whole step are ignored.
    for (size_t i = 0; i < steps.size() * step; ++i) {
      double y = interleaved[i * channels + c];
      for (Biquad& f : filters) y = f.step(y);
      steps[i / step] += y * y;
    }
  }
  std::vector<double> blocks;
  // Blocks advance by one step, so one second has 10 steps and gives 7 blocks.
  for (size_t s = 0; s + 4 <= steps.size(); ++s)
    blocks.push_back((steps[s] + steps[s + 1] + steps[s + 2] + steps[s + 3]) / block);
  const auto gated_mean = [&](double threshold) {
    double sum = 0.0;
    size_t count = 0;
    for (double b : blocks)
      if (lufs(b) > threshold) sum += b, ++count;
    // A mean square cannot be negative, so -1 can stand for no block having passed.
    return count ? sum / count : -1.0;
  };
  const double ungated = gated_mean(-70.0);
  if (ungated < 0.0) return -999.0;
  // The second pass goes over the blocks again with a threshold taken from the first: a first mean
  // of -20 LUFS sets it at -30.
  const double gated = gated_mean(lufs(ungated) - 10.0);
  return gated < 0.0 ? -999.0 : lufs(gated);
}

std::vector<float> pink_noise(size_t frames, double rate, double rms_dbfs, uint32_t seed) {
  // White noise through a sum of one-pole low-passes a decade apart in their
  // weights approximates −3 dB per octave (Kellet's economy filter, scaled
  // for the rate), then a 20 Hz high-pass keeps the lowest octave out.
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  // Raising a pole to this power keeps its decay time the same in seconds: at 48 kHz the exponent
  // is 0.91875 and 0.99765 becomes about 0.99784.
  const double r = 44100.0 / rate;
  const auto pole = [r](double p) { return std::pow(p, r); };
  double b0 = 0, b1 = 0, b2 = 0;
  const double p0 = pole(0.99765), p1 = pole(0.96300), p2 = pole(0.57000);
  const double hp = std::exp(-2.0 * 3.14159265358979323846 * 20.0 / rate);
  double hp_state = 0.0;
  std::vector<double> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double w = white(rng);
    b0 = p0 * b0 + w * 0.0990460;
    b1 = p1 * b1 + w * 0.2965164;
    b2 = p2 * b2 + w * 1.0526913;
    const double pink = b0 + b1 + b2 + w * 0.1848;
    // The state follows the slow part of the signal, and subtracting it leaves the high-passed
    // rest.
    hp_state = hp * hp_state + (1.0 - hp) * pink;
    x[i] = pink - hp_state;
  }
  const double mean_square = std::inner_product(x.begin(), x.end(), x.begin(), 0.0) /
                             static_cast<double>(std::max<size_t>(frames, 1));
  // The target is met by the whole buffer's root mean square, for example 0.1 at -20 dBFS. Single
  // peaks are not limited. The floor avoids dividing by zero when there are no frames.
  const double gain = std::pow(10.0, rms_dbfs / 20.0) / std::sqrt(std::max(mean_square, 1e-30));
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(x[i] * gain);
  return out;
}

}  // namespace ondara::test
