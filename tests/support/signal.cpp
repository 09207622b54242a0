/*
 * Makes test signals and measures them, with no state between calls. Samples are float, but sums
 * and angles are computed in double, so long spans lose little precision. Stereo buffers are split
 * or built here so that the measurements can each take one channel.
 */
#include "support/signal.h"

#include <algorithm>

namespace ondara::test {

std::vector<float> sine(double freq, double rate, size_t frames, double amplitude, double phase) {
  std::vector<float> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * double(n) / rate + phase));
  return out;
}

double rms(std::span<const float> x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += double(v) * double(v);
  return std::sqrt(sum / double(x.size()));
}

double peak(std::span<const float> x) {
  double p = 0.0;
  for (float v : x) p = std::max(p, std::fabs(double(v)));
  return p;
}

double amplitude_at(std::span<const float> x, double freq, double rate) {
  const size_t n = x.size();
  if (n < 2) return 0.0;
  double re = 0.0, im = 0.0, wsum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // The Hann window fades both ends to zero, so a span that is not a whole number of periods
    // leaks less from other frequencies.
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n - 1));
    const double a = 2.0 * kPi * freq * double(i) / rate;
    re += w * double(x[i]) * std::cos(a);
    im -= w * double(x[i]) * std::sin(a);
    wsum += w;
  }
  // A sine of amplitude A sums to about A / 2 times the window's total, hence the factor 2 and the
  // division by wsum.
  return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

double gain_at(std::span<const float> in, std::span<const float> out, double freq, double rate) {
  return amplitude_at(out, freq, rate) / amplitude_at(in, freq, rate);
}

// Channels count from 0, and `channels` must not be 0: it divides the size and is the loop's step.
std::vector<float> deinterleave(std::span<const float> interleaved, size_t channels,
                                size_t channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

std::vector<float> interleave_stereo(std::span<const float> mono) {
  std::vector<float> out(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
  return out;
}

std::vector<SilentRun> silent_runs(std::span<const float> x, size_t min_length, float threshold) {
  std::vector<SilentRun> runs;
  size_t start = 0;
  // The index goes one past the end so that a run reaching the last sample is closed too. With
  // min_length 2, {0, 0, 1, 0} gives only {0, 2}: the last run has length 1.
  for (size_t i = 0; i <= x.size(); ++i) {
    if (i < x.size() && std::fabs(x[i]) < threshold) continue;
    if (i - start >= min_length && i > start) runs.push_back({start, i - start});
    start = i + 1;
  }
  return runs;
}

}  // namespace ondara::test
