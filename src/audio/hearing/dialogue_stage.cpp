/*
 * Turns a preset into peaking sections for the mid signal, three linear gains and a wet share,
 * then applies them to stereo audio in place. Each installer records its own preset and clears the
 * other, which is how redesign knows what filters to rebuild at a new rate. The audio loop and the
 * setters share plain fields without any locking of their own, so callers must keep them from
 * running at the same time.
 */
#include "audio/hearing/dialogue_stage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/eq/biquad_design.h"
#include "util/decibels.h"
#include "util/format.h"

namespace ondara {
namespace {


// The gain is the value at full amount and scales linearly: at amount 0.5 the 2600 Hz band gets
// 3.5 × 0.5 = 1.75 dB.
struct VoiceBand {
  float centre;
  float gain_per_amount_db;
  float q;
};
constexpr VoiceBand kVoiceShape[] = {
    {280.0f, -2.5f, 1.0f}, {2600.0f, 3.5f, 1.1f}, {4200.0f, 2.0f, 1.6f}};

Result<std::vector<BiquadCoeffs>> voice_sections(float amount, float rate) {
  std::vector<BiquadCoeffs> sections;
  for (const VoiceBand& band : kVoiceShape) {
    Result<BiquadCoeffs> designed =
        design_biquad(BiquadKind::peaking, band.gain_per_amount_db * amount, rate,
                      clamp_band_frequency(band.centre, rate), band.q);
    if (!designed)
      return make_error("Dialogue band " + format_hz(band.centre) +
                        " Hz: " + designed.error_text());
    sections.push_back(*designed);
  }
  return sections;
}

// Gain and q are clamped here and not in the stored shape, so a redesign starts from the raw
// values and clamps them again.
Result<std::vector<BiquadCoeffs>> clarity_sections(const ClarityShape& shape, float rate) {
  std::vector<BiquadCoeffs> sections;
  for (const auto& [freq, gain_db, q] : shape.bands) {
    Result<BiquadCoeffs> designed =
        design_biquad(BiquadKind::peaking, std::clamp(gain_db, -12.0f, 12.0f), rate,
                      clamp_band_frequency(freq, rate), std::clamp(q, 0.3f, 4.0f));
    if (!designed)
      return make_error("Clarity band " + format_hz(freq) + " Hz: " + designed.error_text());
    sections.push_back(*designed);
  }
  return sections;
}

// A 400 ms ramp per sample.
float clarity_mix_coef(float rate) {
  // After 400 ms the mix has covered about 63% of the distance to its target, after 1.2 s about
  // 95%.
  return static_cast<float>(1.0 - std::exp(-1.0 / (std::max(double(rate), 1.0) * 0.4)));
}

}  // namespace

Result<void> DialogueStage::set_dialogue_boost(float amount, bool enabled, float rate) {
  const float x = std::clamp(amount, 0.0f, 1.0f);
  if (!enabled || x == 0.0f) {
    switch_off();
    boost_amount.reset();
    clarity.reset();
    return {};
  }
  // At x = 1 this gives +4 dB mid, −3.5 dB side and −1 dB makeup, a net +3 dB for the centre and
  // −4.5 dB for the sides.
  mid_gain = db_to_linear(4.0f * x);
  side_gain = db_to_linear(-3.5f * x);
  makeup_gain = db_to_linear(-x);
  Result<std::vector<BiquadCoeffs>> sections = voice_sections(x, rate);
  if (!sections) return sections.error();
  mid_filter.load(std::move(*sections), 1);
  filter_on = true;
  active = true;
  mix = 1.0f;
  mix_target = 1.0f;
  boost_amount = x;
  clarity.reset();
  return {};
}

Result<void> DialogueStage::set_speech_clarity_shape(const ClarityShape& shape, float rate) {
  // Designed before any field changes, so a shape that fails leaves the running preset as it was.
  Result<std::vector<BiquadCoeffs>> sections = clarity_sections(shape, rate);
  if (!sections) return sections.error();
  mid_gain = db_to_linear(std::clamp(shape.mid_db, -12.0f, 12.0f));
  side_gain = db_to_linear(std::clamp(shape.side_db, -12.0f, 12.0f));
  makeup_gain = db_to_linear(std::clamp(shape.makeup_db, -12.0f, 12.0f));
  mid_filter.load(std::move(*sections), 1);
  filter_on = true;
  mix_coef = clarity_mix_coef(rate);
  // This also overwrites the target, so an amount sent while the stage was off is lost; send it
  // after the shape.
  if (!active) {
    mix = 0.0f;
    mix_target = 0.0f;
  }
  active = true;
  clarity = shape;
  boost_amount.reset();
  return {};
}

void DialogueStage::set_speech_clarity_amount(float amount) {
  mix_target = std::clamp(amount, 0.0f, 1.0f);
}

void DialogueStage::redesign(float rate) {
  // Zero means no clarity shape has been installed yet, and the mix must then stay unramped.
  if (mix_coef != 0.0f) mix_coef = clarity_mix_coef(rate);
  Result<std::vector<BiquadCoeffs>> sections =
      boost_amount ? voice_sections(*boost_amount, rate)
      : clarity    ? clarity_sections(*clarity, rate)
                   : Result<std::vector<BiquadCoeffs>>(std::vector<BiquadCoeffs>{});
  // The clamps keep every centre under half the rate, so a design cannot fail.
  if (sections && !sections->empty()) mid_filter.load(std::move(*sections), 1);
}

void DialogueStage::switch_off() {
  active = false;
  filter_on = false;
  mid_filter.clear();
}

void DialogueStage::process_block(float* left, float* right, size_t frames) {
  if (!active) return;
  constexpr size_t kChunk = 256;
  float mid[kChunk];
  for (size_t start = 0; start < frames; start += kChunk) {
    const size_t count = std::min(kChunk, frames - start);
    float* l = left + start;
    float* r = right + start;
    // With l = 0.8 and r = 0.2 the mid is 0.5 and the side 0.3; their sum and difference restore
    // 0.8 and 0.2.
    for (size_t n = 0; n < count; ++n) mid[n] = (l[n] + r[n]) * 0.5f;
    if (filter_on) mid_filter.process_block(mid, count, 0);
    for (size_t n = 0; n < count; ++n) {
      const float m = mid[n] * mid_gain;
      // The side needs both dry samples, so it is taken before either is overwritten below.
      const float s = (l[n] - r[n]) * 0.5f * side_gain;
      mix += (mix_target - mix) * mix_coef;
      l[n] = ((m + s) * makeup_gain - l[n]) * mix + l[n];
      r[n] = ((m - s) * makeup_gain - r[n]) * mix + r[n];
    }
  }
}

}  // namespace ondara
