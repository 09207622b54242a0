#pragma once
// The one designer every listener-shaped biquad goes through (the cookbook
// formulas in 32-bit arithmetic), and the band designers that turn band lists
// into section lists with the shared frequency and Q clamps.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "audio/eq/eq_records.h"
#include "util/result.h"

namespace ondara {

// One normalised second-order section (a0 = 1):
// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
struct BiquadCoeffs {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
};

enum class BiquadKind : uint8_t { peaking, low_shelf, high_shelf, high_pass };
enum class BiquadDesignError : uint8_t { OutsideNyquist, NegativeQ };

std::string_view biquad_design_error_name(BiquadDesignError error);
BiquadKind biquad_kind_of(EqFilterType type);

// Precondition: sample_rate > 0 and f0 > 0. gain_db is ignored by high_pass.
// The error text is the name of the BiquadDesignError member.
Result<BiquadCoeffs> design_biquad(BiquadKind kind, float gain_db, float sample_rate, float f0,
                                   float q);

// [20, rate/2 − 1] Hz, lower bound first (an infinite frequency lands on the
// upper bound, which keeps low-rate devices' shelves and peaks stable).
float clamp_band_frequency(float freq, float sample_rate);
// Q raised to at least 0.1.
float clamp_band_q(float q);

// Band designers: sections in input order, or the first failure's text.
// Main EQ bands, kinds from the filter types.
Result<std::vector<BiquadCoeffs>> eq_band_biquads(std::span<const EqBand> bands, float rate);
// The same list for the linear-phase kernel; a band that fails is left out.
std::vector<BiquadCoeffs> kernel_band_biquads(std::span<const EqBand> bands, float rate);
// One ear's list: peaking only, bands within ±0.05 dB left out.
Result<std::vector<BiquadCoeffs>> ear_band_biquads(std::span<const EqBand> bands, float rate);
// Half of each band's gain, +1 for the left ear and −1 for the right.
Result<std::vector<BiquadCoeffs>> ear_balance_biquads(std::span<const EqBand> bands, float scale,
                                                      float rate);
// Tone layer: peaking only, gains clamped to ±12 dB, bands under 0.05 dB left out.
Result<std::vector<BiquadCoeffs>> tone_band_biquads(std::span<const EqBand> bands, float rate);

}  // namespace ondara
