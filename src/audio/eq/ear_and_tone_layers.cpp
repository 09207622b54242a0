/*
 * Turns band lists and notch settings into biquad coefficients, and band lists into log text. A
 * design that fails for one ear returns that error at once, so a caller gets both ears or neither.
 */
#include "audio/eq/ear_and_tone_layers.h"

#include <algorithm>
#include <cmath>

#include "util/format.h"

namespace ondara {

Result<EarEqDesign> design_ear_eq(std::span<const EqBand> left, std::span<const EqBand> right,
                                  float rate) {
  auto l = ear_band_biquads(left, rate);
  if (!l.ok()) return l.error();
  auto r = ear_band_biquads(right, rate);
  if (!r.ok()) return r.error();
  EarEqDesign d{std::move(l).value(), std::move(r).value(), false};
  // One flag serves both ears: when just one list yields sections, the other ear is switched on
  // too, with an empty cascade.
  d.on = !d.left.empty() || !d.right.empty();
  return d;
}

Result<EarEqDesign> design_ear_balance(std::span<const EqBand> bands, float rate) {
  // The second argument is the sign of the half: with a +6 dB band, 1.0 gives the left ear +3 dB
  // and -1.0 gives the right ear -3 dB.
  auto l = ear_balance_biquads(bands, 1.0f, rate);
  if (!l.ok()) return l.error();
  auto r = ear_balance_biquads(bands, -1.0f, rate);
  if (!r.ok()) return r.error();
  return EarEqDesign{std::move(l).value(), std::move(r).value(), !bands.empty()};
}

std::string format_ear_bands(std::span<const EqBand> bands) {
  std::string text;
  for (const EqBand& band : bands) {
    if (!text.empty()) text += ", ";
    text += format_hz(band.freq) + " Hz " + format_signed(band.gain_db, 1) + " dB";
  }
  return text;
}

std::string ears_log_line(std::span<const EqBand> left, std::span<const EqBand> right) {
  return "[ondara/ears] left: [" + format_ear_bands(left) + "] right: [" + format_ear_bands(right) +
         "]";
}

Result<std::vector<BiquadCoeffs>> design_tone_layer(std::span<const EqBand> bands, float rate) {
  return tone_band_biquads(bands, rate);
}

Result<std::optional<BiquadCoeffs>> design_tinnitus_notch(float freq, float depth_db, float q,
                                                          bool enabled, float rate) {
  // The negated comparison is also true for a NaN frequency, which therefore clears the notch
  // instead of reaching the clamp.
  if (!enabled || !(freq > 0.0f)) return std::optional<BiquadCoeffs>{};
  const float f0 = clamp_band_frequency(freq, rate);
  // At most 60 dB deep: deeper adds nothing audible and a huge depth would
  // make a filter that overflows.
  const float depth = std::min(std::fabs(depth_db), 60.0f);
  // The minus sign after fabs makes this a cut whichever sign came in: 12 and -12 both give -12
  // dB, and 80 gives -60 dB.
  auto designed = design_biquad(BiquadKind::peaking, -depth, rate, f0, clamp_band_q(q));
  if (!designed.ok()) return make_error("Notch " + format_hz(f0) + " Hz: " + designed.error_text());
  return std::optional<BiquadCoeffs>{*designed};
}

}  // namespace ondara
