#pragma once
// HrtfSet: one head-related filter pair per direction, prepared for one sample
// rate from the embedded measurement table, plus the process-wide cache that
// keeps one set per rate. Sets are immutable and shared by handle.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ondara {

inline constexpr size_t kHrirLength = 256;
inline constexpr size_t kHrtfFftSize = 512;
inline constexpr size_t kHrtfBins = 257;

using Spectrum512 = std::array<std::complex<float>, kHrtfFftSize>;

struct HrtfDirection {
  std::array<float, kHrirLength> left_ir{};
  std::array<float, kHrirLength> right_ir{};
  Spectrum512 left_spectrum{};   // unscaled forward FFT of left_ir padded to 512
  Spectrum512 right_spectrum{};
  float azimuth = 0.0f;  // degrees, (-180, 180], negative is left
  float elevation = 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;  // unit vector: right, front, up
};

struct HrtfSet {
  std::vector<HrtfDirection> directions;
  float sample_rate = 44100.0f;
};
using HrtfSetHandle = std::shared_ptr<const HrtfSet>;

// The set for a rate, from the cache (keyed by the rate rounded to a whole
// number) or newly built and cached. Thread-safe; the cache lock is never held
// during a build. Never call from an audio callback.
HrtfSetHandle build_hrtf_set(float rate);

// Builds without the cache, from any table of the KMR1 form (tests feed small
// fixture tables; `records` may be fewer than 368).
std::shared_ptr<HrtfSet> build_hrtf_set_from_table(std::span<const uint8_t> table, size_t records,
                                                   float rate);

// Length of the measured responses at a rate (128 at 44.1 kHz, at most 240)
// and the delay every filter starts with (16 + 0.0005 * rate samples).
size_t measured_response_length(float rate);
float hrtf_base_delay(float rate);

// Unit vector of a direction: x right, y front, z up.
std::array<float, 3> direction_vector(float azimuth_deg, float elevation_deg);

// The stages of the build, exposed for tests.
std::vector<float> resample_hrir(std::span<const float> h, float ratio, size_t out_len);
Spectrum512 spectrum_512(std::span<const float> samples);
std::array<float, kHrtfFftSize> inverse_spectrum_512(const Spectrum512& spectrum);
// Where the response starts: the first crossing of 15 % of its peak among
// its first 128 samples, interpolated between samples.
float hrir_onset(std::span<const float> h);
std::array<float, kHrtfBins> smoothed_magnitude(const Spectrum512& spectrum,
                                               std::span<const float, kHrtfBins> correction,
                                               float bin_width);
std::array<float, kHrirLength> min_phase_ir(std::span<const float, kHrtfBins> magnitude,
                                            float delay);

// Windowed sinc (Hann over +-16 zero crossings) used by the delays.
double windowed_sinc(double v);

}  // namespace ondara
