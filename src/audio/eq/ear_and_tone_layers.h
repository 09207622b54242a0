#pragma once
// Designs of the smaller EQ layers that follow the main EQ: per-ear EQ, ear
// balance, tone layer and tinnitus notch. All peaking sections; the bands'
// filter types are ignored. Pure functions: the engine swaps the results in.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/eq/biquad_design.h"
#include "audio/eq/eq_records.h"
#include "util/result.h"

namespace ondara {

// The two one-channel ear cascades and the flag both ears share.
struct EarEqDesign {
  std::vector<BiquadCoeffs> left;
  std::vector<BiquadCoeffs> right;
  bool on = false;
};

// Per-ear lists; bands within ±0.05 dB are left out. On while either ear holds
// a section.
Result<EarEqDesign> design_ear_eq(std::span<const EqBand> left, std::span<const EqBand> right,
                                  float rate);
// One list split into opposite halves (+gain/2 left, −gain/2 right); no band
// is left out, and it is on while the list is not empty.
Result<EarEqDesign> design_ear_balance(std::span<const EqBand> bands, float rate);

// "{freq} Hz {gain} dB" items joined with ", " (every band, filter type not shown).
std::string format_ear_bands(std::span<const EqBand> bands);
// "[ondara/ears] left: [...] right: [...]".
std::string ears_log_line(std::span<const EqBand> left, std::span<const EqBand> right);

// Gains clamped to ±12 dB, bands under 0.05 dB left out; on while not empty.
Result<std::vector<BiquadCoeffs>> design_tone_layer(std::span<const EqBand> bands, float rate);

// The notch always cuts (by |depth_db|); disabled or a frequency at or below 0
// gives no section (the notch is cleared). Fails with "Notch {freq} Hz: {error}".
Result<std::optional<BiquadCoeffs>> design_tinnitus_notch(float freq, float depth_db, float q,
                                                          bool enabled, float rate);

}  // namespace ondara
