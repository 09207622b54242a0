/*
 * Turns audio samples into log-mel features. create builds the window, the filter table and the
 * FFT once; compute then windows each frame, takes its power spectrum, sums it per filter and
 * converts to dB, and a last pass applies the floor. compute uses the object's frame and spectrum
 * as scratch space, so one object must not run two calls at the same time.
 */
#include "audio/tagger/log_mel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/analysis/track_analyzer.h"

namespace ondara {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kTopMel = 2840.0232;  // mel(8000 Hz)

double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Sample at a frame position: reflected at both ends, then clamped; its value
// within the analysers' bound, so that no power overflows a float.
float sample_at(std::span<const float> x, long long p) {
  const auto last = static_cast<long long>(x.size()) - 1;
  // With last = 9, position -3 reads sample 3 and position 11 reads sample 7. Very short input can
  // still land outside after both reflections, which the clamp catches.
  if (p < 0) p = -p;
  if (p > last) p = 2 * last - p;
  const float v = x[static_cast<size_t>(std::clamp(p, 0LL, last))];
  return std::clamp(v, -kLoudestAnalysedSample, kLoudestAnalysedSample);
}

}  // namespace

LogMelFrontEnd LogMelFrontEnd::create() {
  LogMelFrontEnd f;
  f.window.resize(kMelFrameLength);
  for (size_t j = 0; j < kMelFrameLength; ++j) {
    f.window[j] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / kMelFrameLength));
  }
  double edges[kMelBands + 2];
  for (size_t k = 0; k < kMelBands + 2; ++k) {
    edges[k] = mel_to_hz(static_cast<double>(k) * kTopMel / static_cast<double>(kMelBands + 1));
  }
  f.weights.assign(kMelBands * kMelBins, 0.0f);
  f.spans.assign(kMelBands, {0, 0});
  for (size_t i = 0; i < kMelBands; ++i) {
    const double lower = edges[i], centre = edges[i + 1], upper = edges[i + 2];
    for (size_t j = 0; j < kMelBins; ++j) {
      const double hz = kSampleRate / kMelFrameLength * static_cast<double>(j);
      // The lower of the rising and falling slopes, negative outside the triangle. Filter 0 covers
      // about 0 to 56 Hz and bins lie 31.25 Hz apart, so it keeps only bin 1, with a weight near
      // 0.88 and the span [1, 2).
      const double w = std::min((hz - lower) / (centre - lower), (upper - hz) / (upper - centre));
      if (w <= 0.0) continue;
      f.weights[i * kMelBins + j] = static_cast<float>(w);
      // An end of 0 marks a filter without bins so far, since a stored end is at least 1.
      if (f.spans[i].second == 0) f.spans[i].first = j;
      f.spans[i].second = j + 1;
    }
  }
  f.fft = Fft::get(kMelFrameLength);
  f.frame.resize(kMelFrameLength);
  f.spectrum.resize(kMelBins);
  return f;
}

void LogMelFrontEnd::compute(std::span<const float> x, std::vector<float>& feats) {
  const size_t frames = frames_for(x.size());
  feats.assign(kMelBands * frames, 0.0f);
  float loudest = -std::numeric_limits<float>::infinity();
  std::array<float, kMelBins> power{};
  for (size_t t = 0; t < frames; ++t) {
    const auto start =
        static_cast<long long>(t * kMelHop) - static_cast<long long>(kMelFrameLength / 2);
    for (size_t j = 0; j < kMelFrameLength; ++j) {
      frame[j] = sample_at(x, start + static_cast<long long>(j)) * window[j];
    }
    fft->forward_real(frame.data(), spectrum.data());
    for (size_t j = 0; j < kMelBins; ++j) power[j] = std::norm(spectrum[j]);
    for (size_t i = 0; i < kMelBands; ++i) {
      const float* w = &weights[i * kMelBins];
      const auto [first, last] = spans[i];
      double energy = 0.0;
      for (size_t j = first; j < last; ++j) energy += static_cast<double>(w[j]) * power[j];
      const float value =
          last > first ? static_cast<float>(10.0 * std::log10(std::max(energy, 1e-10))) : -100.0f;
      feats[i * frames + t] = value;
      loudest = std::max(loudest, value);
    }
  }
  // Needs the maximum over all frames, hence a second pass. Values are already at least -100 dB,
  // so this changes something only when the loudest exceeds 20 dB.
  for (float& v : feats) v = std::max(v, loudest - 120.0f);
}

}  // namespace ondara
