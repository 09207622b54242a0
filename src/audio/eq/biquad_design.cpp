/*
 * Turns lists of EQ bands into lists of normalised second-order filter sections. The public band
 * designers differ only in the BandRule, scale and label they hand to one shared loop,
 * design_bands. For each band the loop asks the rule whether to skip it, takes kind and gain from
 * the rule, clamps frequency and Q, and calls design_biquad for the coefficients. A non-empty
 * label makes a failed design end the whole list with an error text. No state is kept between
 * calls.
 */
#include "audio/eq/biquad_design.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/format.h"

namespace ondara {

std::string_view biquad_design_error_name(BiquadDesignError error) {
  switch (error) {
    case BiquadDesignError::OutsideNyquist:
      return "OutsideNyquist";
    case BiquadDesignError::NegativeQ:
      return "NegativeQ";
  }
  return "NegativeQ";
}

// The peak case shares the final return, so a value outside the enumerators also becomes peaking.
// No filter type maps to high_pass.
BiquadKind biquad_kind_of(EqFilterType type) {
  switch (type) {
    case EqFilterType::lowshelf:
      return BiquadKind::low_shelf;
    case EqFilterType::highshelf:
      return BiquadKind::high_shelf;
    case EqFilterType::peak:
      break;
  }
  return BiquadKind::peaking;
}

Result<BiquadCoeffs> design_biquad(BiquadKind kind, float gain_db, float sample_rate, float f0,
                                   float q) {
  if (sample_rate < 2.0f * f0)
    return make_error(std::string(biquad_design_error_name(BiquadDesignError::OutsideNyquist)));
  if (q < 0.0f)
    return make_error(std::string(biquad_design_error_name(BiquadDesignError::NegativeQ)));

  // Centre frequency in radians per sample: 1000 Hz at a rate of 48000 gives about 0.131.
  const float w = 6.2831855f * f0 / sample_rate;
  const float c = std::cos(w);
  const float s = std::sin(w);
  const float alpha = s / (2.0f * q);
  // The square root of the linear gain, hence 40 and not 20: +12 dB gives about 1.995, and the
  // peaking and shelf formulas reach its square, about 3.98.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float beta = 2.0f * std::sqrt(a) * alpha;

  float b0, b1, b2, a0, a1, a2;
  switch (kind) {
    // At 0 dB a is 1, numerator and denominator match, and the section passes its input unchanged.
    // Negating the gain swaps the two, so a cut undoes the equal boost.
    case BiquadKind::peaking:
      b0 = 1.0f + alpha * a;
      b1 = -2.0f * c;
      b2 = 1.0f - alpha * a;
      a0 = 1.0f + alpha / a;
      a1 = -2.0f * c;
      a2 = 1.0f - alpha / a;
      break;
    // The gain is a squared at 0 Hz and falls to 1 at half the sample rate; high_shelf mirrors
    // this by flipping the signs of the c terms and of b1 and a1.
    case BiquadKind::low_shelf:
      b0 = a * ((a + 1.0f) - (a - 1.0f) * c + beta);
      b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * c);
      b2 = a * ((a + 1.0f) - (a - 1.0f) * c - beta);
      a0 = (a + 1.0f) + (a - 1.0f) * c + beta;
      a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * c);
      a2 = (a + 1.0f) + (a - 1.0f) * c - beta;
      break;
    case BiquadKind::high_shelf:
      b0 = a * ((a + 1.0f) + (a - 1.0f) * c + beta);
      b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c);
      b2 = a * ((a + 1.0f) + (a - 1.0f) * c - beta);
      a0 = (a + 1.0f) - (a - 1.0f) * c + beta;
      a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c);
      a2 = (a + 1.0f) - (a - 1.0f) * c - beta;
      break;
    case BiquadKind::high_pass:
    // Sharing the last case assigns all six coefficients whatever the kind. The b values sum to
    // zero, so a constant input is blocked.
    default:
      b0 = (1.0f + c) / 2.0f;
      b1 = -(1.0f + c);
      b2 = (1.0f + c) / 2.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * c;
      a2 = 1.0f - alpha;
      break;
  }
  return BiquadCoeffs{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

float clamp_band_frequency(float freq, float sample_rate) {
  // Not std::clamp, which needs ordered bounds: at rates under 42 Hz the upper bound is below 20,
  // and here it wins.
  return std::min(std::max(freq, 20.0f), sample_rate / 2.0f - 1.0f);
}

// Written as a comparison so that a NaN Q also gives 0.1.
float clamp_band_q(float q) { return q > 0.1f ? q : 0.1f; }

namespace {

// Which bands a designer leaves out, and the kind and gain it designs.
struct BandRule {
  bool (*skip)(const EqBand&);
  BiquadKind (*kind)(const EqBand&);
  float (*gain)(const EqBand&, float scale);
};

bool keep_all(const EqBand&) { return false; }
BiquadKind kind_from_type(const EqBand& b) { return biquad_kind_of(b.filter_type); }
BiquadKind always_peaking(const EqBand&) { return BiquadKind::peaking; }
float own_gain(const EqBand& b, float) { return b.gain_db; }

std::string failure_text(std::string_view label, float freq, const std::string& error) {
  return std::string(label) + " " + format_hz(freq) + " Hz: " + error;
}

// Stops at the first failure with "{label} {freq} Hz: {error}", or, with an
// empty label, leaves the failing band out.
Result<std::vector<BiquadCoeffs>> design_bands(std::span<const EqBand> bands, float rate,
                                               const BandRule& rule, float scale,
                                               std::string_view label) {
  std::vector<BiquadCoeffs> out;
  out.reserve(bands.size());
  for (const EqBand& band : bands) {
    if (rule.skip(band)) continue;
    // At a rate of 48000 a 30000 Hz band is designed at 23999 Hz, which passes the Nyquist check.
    auto designed = design_biquad(rule.kind(band), rule.gain(band, scale), rate,
                                  clamp_band_frequency(band.freq, rate), clamp_band_q(band.q));
    if (designed.ok()) {
      out.push_back(*designed);
    } else if (!label.empty()) {
      // Names the frequency the band asked for, not the clamped one used in the design.
      return make_error(failure_text(label, band.freq, designed.error_text()));
    }
  }
  return out;
}

// Skips nothing, so 0 dB bands still yield a section and a successful labelled list matches the
// bands index for index.
constexpr BandRule kMainRule{keep_all, kind_from_type, own_gain};
// Ear gains stay within ±24 dB whatever is asked: a huge gain would make a
// filter whose output overflows and silences the programme.
constexpr float kEarGainLimitDb = 24.0f;
float ear_gain(float db) { return std::clamp(db, -kEarGainLimitDb, kEarGainLimitDb); }

constexpr BandRule kEarRule{[](const EqBand& b) { return std::fabs(b.gain_db) <= 0.05f; },
                            always_peaking, [](const EqBand& b, float) { return ear_gain(b.gain_db); }};
constexpr BandRule kBalanceRule{keep_all, always_peaking, [](const EqBand& b, float scale) {
                                  // Halved before the limit: a +6 dB band gives +3 with scale 1
                                  // and −3 with scale −1, a 6 dB difference, while +60 dB is held
                                  // at 24.
                                  return ear_gain(scale * b.gain_db * 0.5f);
                                }};
constexpr BandRule kToneRule{
    [](const EqBand& b) { return std::fabs(b.gain_db) < 0.05f; }, always_peaking,
    [](const EqBand& b, float) { return std::clamp(b.gain_db, -12.0f, 12.0f); }};

}  // namespace

Result<std::vector<BiquadCoeffs>> eq_band_biquads(std::span<const EqBand> bands, float rate) {
  return design_bands(bands, rate, kMainRule, 1.0f, "Band");
}

std::vector<BiquadCoeffs> kernel_band_biquads(std::span<const EqBand> bands, float rate) {
  // value() needs no check because the empty label keeps design_bands from returning an error; a
  // label here would break that.
  return std::move(design_bands(bands, rate, kMainRule, 1.0f, "")).value();
}

Result<std::vector<BiquadCoeffs>> ear_band_biquads(std::span<const EqBand> bands, float rate) {
  return design_bands(bands, rate, kEarRule, 1.0f, "Ear band");
}

Result<std::vector<BiquadCoeffs>> ear_balance_biquads(std::span<const EqBand> bands, float scale,
                                                      float rate) {
  return design_bands(bands, rate, kBalanceRule, scale, "Ear band");
}

Result<std::vector<BiquadCoeffs>> tone_band_biquads(std::span<const EqBand> bands, float rate) {
  return design_bands(bands, rate, kToneRule, 1.0f, "Tone band");
}

}  // namespace ondara
