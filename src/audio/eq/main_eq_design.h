#pragma once
// The main EQ design: the listener's profile capped, fitted under the
// tolerance ceilings, designed as a biquad cascade, and given a headroom gain
// that keeps boosts out of the limiter. Pure functions: the engine runs them
// outside its mutex and swaps the result in.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/eq/biquad_design.h"
#include "audio/eq/eq_records.h"
#include "util/result.h"

namespace ondara {

inline constexpr float kEqBandGainCapDb = 15.0f;

// Cheap model of a band's dB contribution at `freq`, used only to fit the
// tolerance cuts (it does not evaluate the designed filter).
float estimate_band_db(const EqBand& band, float freq);

// One peaking cut (Q 1.4) per limit, fitted in 12 Gauss–Seidel passes so the
// estimated response at each limit's frequency stays at or under its ceiling.
// Cuts are never positive.
std::vector<EqBand> fit_tolerance_cuts(std::span<const EqBand> capped_bands,
                                       std::span<const ToleranceLimit> limits);

// Linear magnitude of the sections at angular frequency ω (1 for no sections).
float cascade_magnitude(std::span<const BiquadCoeffs> sections, float omega);

// Many frequencies at once, given by their cos ω, sin ω, cos 2ω and sin 2ω:
// magnitude[i] is multiplied by the sections' magnitude at the i-th.
struct FrequencyTrig {
  std::span<const float> cos1, sin1, cos2, sin2;
};
void multiply_cascade_magnitudes(std::span<const BiquadCoeffs> sections, const FrequencyTrig& at,
                                 std::span<float> magnitude);

struct EqHeadroom {
  float weighted_peak = 1.0f;     // b: largest √(1000/f)-weighted gain, at least 1
  float weighted_peak_hz = 0.0f;  // f_b: where it lies (0 when nothing exceeds 1)
  float peak = 1.0f;              // P: largest unweighted gain, at least 1
};

// Sweeps 384 log-spaced points from 20 Hz to 20 kHz (stopping at half the rate).
EqHeadroom measure_eq_headroom(std::span<const BiquadCoeffs> sections, float rate);

// "[ondara/quality] EQ headroom … dB (largest boost … dB; weighted peak near … Hz)",
// or nothing when the largest boost stays at or under 1.01.
std::optional<std::string> eq_headroom_line(const EqHeadroom& headroom);

struct MainEqDesign {
  std::vector<EqBand> bands;           // capped profile bands, then the kept cuts
  std::vector<BiquadCoeffs> sections;  // `bands` designed at the rate
  float headroom_gain = 1.0f;          // 1/b, at most 1
  std::optional<std::string> headroom_line;
};

// Caps gains at +15 dB, appends every tolerance cut below −0.01 dB, designs
// the sections and measures the headroom. Fails with "Band {freq} Hz: {error}".
Result<MainEqDesign> design_main_eq(const EqProfile& profile,
                                    std::span<const ToleranceLimit> limits, float rate);

}  // namespace ondara
