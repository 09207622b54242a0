#include "audio/eq/main_eq_design.h"

#include <algorithm>
#include <cmath>

#include "audio/eq/eq_text.h"

namespace ondara {

namespace {

float smoothstep(float x) {
  const float t = std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

float estimate_band_db(const EqBand& band, float freq) {
  const float octaves = std::log2(freq / std::max(band.freq, 1.0f));
  switch (band.filter_type) {
    case EqFilterType::lowshelf:
      return band.gain_db * smoothstep((1.0f - octaves) / 2.0f);
    case EqFilterType::highshelf:
      return band.gain_db * smoothstep((octaves + 1.0f) / 2.0f);
    case EqFilterType::peak:
      break;
  }
  const float spread = octaves * std::max(band.q, 0.1f);
  return band.gain_db * std::exp(-2.0f * spread * spread);
}

std::vector<EqBand> fit_tolerance_cuts(std::span<const EqBand> capped_bands,
                                       std::span<const ToleranceLimit> limits) {
  std::vector<EqBand> cuts;
  cuts.reserve(limits.size());
  for (const ToleranceLimit& limit : limits)
    cuts.push_back(EqBand{limit.freq, 0.0f, 1.4f, EqFilterType::peak});
  for (int pass = 0; pass < 12; ++pass) {
    for (size_t j = 0; j < limits.size(); ++j) {
      float estimate = 0.0f;
      for (const EqBand& band : capped_bands) estimate += estimate_band_db(band, limits[j].freq);
      for (const EqBand& cut : cuts) estimate += estimate_band_db(cut, limits[j].freq);
      cuts[j].gain_db = std::min(cuts[j].gain_db - (estimate - limits[j].max_db), 0.0f);
    }
  }
  return cuts;
}

namespace {

// |H| of the sections from the four trigonometric values of ω.
float magnitude_at(std::span<const BiquadCoeffs> sections, float c1, float s1, float c2, float s2) {
  float m = 1.0f;
  for (const BiquadCoeffs& s : sections) {
    const float num_re = s.b0 + s.b1 * c1 + s.b2 * c2;
    const float num_im = -(s.b1 * s1 + s.b2 * s2);
    const float den_re = 1.0f + s.a1 * c1 + s.a2 * c2;
    const float den_im = -(s.a1 * s1 + s.a2 * s2);
    const float num = std::sqrt(num_re * num_re + num_im * num_im);
    const float den = std::sqrt(den_re * den_re + den_im * den_im);
    m *= num / std::max(den, 1e-9f);
  }
  return m;
}

}  // namespace

float cascade_magnitude(std::span<const BiquadCoeffs> sections, float omega) {
  return magnitude_at(sections, std::cos(omega), std::sin(omega), std::cos(2.0f * omega),
                      std::sin(2.0f * omega));
}

EqHeadroom measure_eq_headroom(std::span<const BiquadCoeffs> sections, float rate) {
  EqHeadroom h;
  for (int i = 0; i < 384; ++i) {
    const float f = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 383.0f);
    if (f >= 0.5f * rate) break;
    const float m = cascade_magnitude(sections, 6.2831855f * f / rate);
    const float weight = f > 1000.0f ? std::sqrt(1000.0f / f) : 1.0f;
    if (weight * m > h.weighted_peak) {
      h.weighted_peak = weight * m;
      h.weighted_peak_hz = f;
    }
    h.peak = std::max(h.peak, m);
  }
  return h;
}

std::optional<std::string> eq_headroom_line(const EqHeadroom& h) {
  if (!(h.peak > 1.01f)) return std::nullopt;
  const float headroom_db = -20.0f * std::log10(h.weighted_peak);
  const float boost_db = 20.0f * std::log10(h.peak);
  return "[ondara/quality] EQ headroom " + eq_text::fixed(headroom_db, 1) + " dB (largest boost " +
         eq_text::fixed(boost_db, 1) + " dB; weighted peak near " +
         eq_text::fixed(h.weighted_peak_hz, 0) + " Hz)";
}

Result<MainEqDesign> design_main_eq(const EqProfile& profile,
                                    std::span<const ToleranceLimit> limits, float rate) {
  MainEqDesign design;
  design.bands.reserve(profile.bands.size() + limits.size());
  for (EqBand band : profile.bands) {
    band.gain_db = std::min(band.gain_db, kEqBandGainCapDb);
    design.bands.push_back(band);
  }
  if (!limits.empty()) {
    const size_t capped = design.bands.size();
    auto cuts = fit_tolerance_cuts(std::span(design.bands.data(), capped), limits);
    for (const EqBand& cut : cuts)
      if (cut.gain_db < -0.01f) design.bands.push_back(cut);
  }
  auto sections = eq_band_biquads(design.bands, rate);
  if (!sections.ok()) return sections.error();
  design.sections = std::move(sections).value();
  const EqHeadroom headroom = measure_eq_headroom(design.sections, rate);
  design.headroom_gain = 1.0f / headroom.weighted_peak;
  design.headroom_line = eq_headroom_line(headroom);
  return design;
}

}  // namespace ondara
