#pragma once
// Signal generation and measurement for tests: sines, levels and the
// amplitude of one frequency, so that tests assert measured responses rather
// than coefficients.
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace ondara::test {

inline constexpr double kPi = 3.14159265358979323846;

// amplitude·sin(2π·freq·n/rate + phase) for n in [0, frames).
std::vector<float> sine(double freq, double rate, size_t frames, double amplitude = 1.0,
                        double phase = 0.0);

// Root mean square of the samples.
double rms(std::span<const float> x);
// Largest absolute sample.
double peak(std::span<const float> x);

// Amplitude of the component at `freq` (single-bin DFT over the whole span,
// Hann-windowed and scaled so that a sine of amplitude A reads A). Use spans
// of many periods.
double amplitude_at(std::span<const float> x, double freq, double rate);

// Phase-independent gain of a system at `freq`, measured from its input and
// output (both steady state): amplitude_at(out) / amplitude_at(in).
double gain_at(std::span<const float> in, std::span<const float> out, double freq, double rate);

// Stretches of at least `min_length` samples in a row whose magnitude stays
// below `threshold`: where a signal that should play throughout fell silent.
struct SilentRun {
  size_t start = 0;
  size_t length = 0;
};
std::vector<SilentRun> silent_runs(std::span<const float> x, size_t min_length,
                                   float threshold = 1e-4f);

inline double to_db(double linear) { return 20.0 * std::log10(linear); }
inline double from_db(double db) { return std::pow(10.0, db / 20.0); }

// Every `channels`-th sample starting at `channel` of an interleaved buffer.
std::vector<float> deinterleave(std::span<const float> interleaved, size_t channels,
                                size_t channel);
// The same samples on both channels of an interleaved stereo buffer.
std::vector<float> interleave_stereo(std::span<const float> mono);

}  // namespace ondara::test
