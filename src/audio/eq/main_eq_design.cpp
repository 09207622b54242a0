/*
 * Builds the main EQ in two stages: tolerance cuts are fitted with a cheap dB model of each band,
 * then the finished band list becomes biquad sections whose real response is swept for its peak.
 * design_main_eq runs the stages in order, and the headroom gain comes from the sweep, not from
 * the model. The magnitude code takes precomputed cosines and sines so that one set serves every
 * section.
 */
#include "audio/eq/main_eq_design.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/format.h"

namespace ondara {

namespace {

float smoothstep(float x) {
  const float t = std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

// Shelves blend over two octaves centred on the band frequency: a low shelf gives full gain one
// octave below, half at the frequency and none one octave above. A peak falls off as a Gaussian in
// octaves times Q, so 6 dB at Q 1 counts as about 0.8 dB one octave away. freq must be positive
// for the logarithm.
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
      // The sum includes cut j itself, whose model value at its own frequency is its full gain, so
      // subtracting the excess lands exactly on the ceiling. With bands adding to 9 dB and a limit
      // of 4, the first pass sets −5 and the next finds no excess. Later passes can also relax a
      // cut when neighbouring cuts already cover part of it, but never above 0.
      for (const EqBand& cut : cuts) estimate += estimate_band_db(cut, limits[j].freq);
      cuts[j].gain_db = std::min(cuts[j].gain_db - (estimate - limits[j].max_db), 0.0f);
    }
  }
  return cuts;
}

namespace {

// |num|² / max(|den|², 1e-18) of one section: the square of its magnitude.
inline float section_power(const BiquadCoeffs& s, float c1, float s1, float c2, float s2) {
  // Evaluates the section at z⁻¹ = cos ω − j sin ω, with a0 taken as 1; c2 and s2 belong to z⁻².
  const float num_re = s.b0 + s.b1 * c1 + s.b2 * c2;
  const float num_im = -(s.b1 * s1 + s.b2 * s2);
  const float den_re = 1.0f + s.a1 * c1 + s.a2 * c2;
  const float den_im = -(s.a1 * s1 + s.a2 * s2);
  return (num_re * num_re + num_im * num_im) / std::max(den_re * den_re + den_im * den_im, 1e-18f);
}

// |num| / max(|den|, 1e-9) of one section.
inline float section_magnitude(const BiquadCoeffs& s, float c1, float s1, float c2, float s2) {
  return std::sqrt(section_power(s, c1, s1, c2, s2));
}

}  // namespace

float cascade_magnitude(std::span<const BiquadCoeffs> sections, float omega) {
  const float c1 = std::cos(omega), s1 = std::sin(omega);
  const float c2 = std::cos(2.0f * omega), s2 = std::sin(2.0f * omega);
  float m = 1.0f;
  for (const BiquadCoeffs& s : sections) m *= section_magnitude(s, c1, s1, c2, s2);
  return m;
}

namespace {

// Frequencies are taken in chunks of a fixed size so the inner loop is plain
// arithmetic the compiler vectorises; powers multiply in double (no overflow
// for any realistic band count) and one square root per frequency follows.
template <size_t Chunk>
void multiply_chunk(std::span<const BiquadCoeffs> sections, const float* c1, const float* s1,
                    const float* c2, const float* s2, float* m, size_t count) {
  std::array<double, Chunk> power;
  power.fill(1.0);
  for (const BiquadCoeffs& s : sections) {
    // Both loops do the same work, but the full-chunk one has a trip count known at compile time.
    // count must not exceed Chunk.
    if (count == Chunk) {
      for (size_t i = 0; i < Chunk; ++i) power[i] *= section_power(s, c1[i], s1[i], c2[i], s2[i]);
    } else {
      for (size_t i = 0; i < count; ++i) power[i] *= section_power(s, c1[i], s1[i], c2[i], s2[i]);
    }
  }
  // Multiplies into what m already holds, so callers must initialise it.
  for (size_t i = 0; i < count; ++i) m[i] *= static_cast<float>(std::sqrt(power[i]));
}

}  // namespace

void multiply_cascade_magnitudes(std::span<const BiquadCoeffs> sections, const FrequencyTrig& at,
                                 std::span<float> magnitude) {
  constexpr size_t kChunk = 128;
  for (size_t start = 0; start < magnitude.size(); start += kChunk) {
    // The last chunk may be short: 333 frequencies run as 128, 128 and 77. The four trig spans
    // must be at least as long as magnitude.
    const size_t count = std::min(kChunk, magnitude.size() - start);
    multiply_chunk<kChunk>(sections, at.cos1.data() + start, at.sin1.data() + start,
                           at.cos2.data() + start, at.sin2.data() + start, magnitude.data() + start,
                           count);
  }
}

namespace {

struct SweepPoint {
  float freq;
  float weight;
};

// 20 Hz to 20 kHz in 384 logarithmic steps, with the treble weight √(1000/f).
const std::array<SweepPoint, 384>& headroom_sweep() {
  // Built once on the first call; initialisation of a function-local static is thread-safe, and
  // afterwards the table is only read.
  static const std::array<SweepPoint, 384> points = [] {
    std::array<SweepPoint, 384> p{};
    for (int i = 0; i < 384; ++i) {
      const float f = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 383.0f);
      p[i] = {f, f > 1000.0f ? std::sqrt(1000.0f / f) : 1.0f};
    }
    return p;
  }();
  return points;
}

}  // namespace

EqHeadroom measure_eq_headroom(std::span<const BiquadCoeffs> sections, float rate) {
  const auto& sweep = headroom_sweep();
  std::array<float, 384> c1, s1, c2, s2, m;
  size_t n = 0;
  // Relies on the sweep being in ascending order, so the first point at or above half the rate
  // ends it. Entries from n on stay uninitialised and must not be read.
  while (n < sweep.size() && sweep[n].freq < 0.5f * rate) {
    const float w = 6.2831855f * sweep[n].freq / rate;
    c1[n] = std::cos(w);
    s1[n] = std::sin(w);
    c2[n] = std::cos(2.0f * w);
    s2[n] = std::sin(2.0f * w);
    m[n] = 1.0f;
    ++n;
  }
  multiply_cascade_magnitudes(sections,
                              {{c1.data(), n}, {s1.data(), n}, {c2.data(), n}, {s2.data(), n}},
                              std::span(m.data(), n));
  EqHeadroom h;
  for (size_t i = 0; i < n; ++i) {
    // Starting from 1 with a strict comparison keeps the weighted peak at 1 when nothing exceeds
    // it, and keeps the lowest frequency on a tie.
    if (sweep[i].weight * m[i] > h.weighted_peak) {
      h.weighted_peak = sweep[i].weight * m[i];
      h.weighted_peak_hz = sweep[i].freq;
    }
    h.peak = std::max(h.peak, m[i]);
  }
  return h;
}

std::optional<std::string> eq_headroom_line(const EqHeadroom& h) {
  if (!(h.peak > 1.01f)) return std::nullopt;
  const float headroom_db = -20.0f * std::log10(h.weighted_peak);
  const float boost_db = 20.0f * std::log10(h.peak);
  return "[ondara/quality] EQ headroom " + format_fixed(headroom_db, 1) + " dB (largest boost " +
         format_fixed(boost_db, 1) + " dB; weighted peak near " + format_hz(h.weighted_peak_hz) +
         " Hz)";
}

Result<MainEqDesign> design_main_eq(const EqProfile& profile,
                                    std::span<const ToleranceLimit> limits, float rate) {
  MainEqDesign design;
  design.bands.reserve(profile.bands.size() + limits.size());
  for (EqBand band : profile.bands) {
    // Limits boosts alone; negative gains pass through unchanged.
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
  // Measured after the cuts are in the cascade, so a boost they tame costs no headroom.
  const EqHeadroom headroom = measure_eq_headroom(design.sections, rate);
  // The peak is at least 1, so this gain never amplifies. A 12 dB boost at 100 Hz gives about 1 /
  // 3.98 = 0.25, while 6 dB at 8 kHz weighs 2.0 × 0.35 = 0.7 and leaves the gain at 1.
  design.headroom_gain = 1.0f / headroom.weighted_peak;
  design.headroom_line = eq_headroom_line(headroom);
  return design;
}

}  // namespace ondara
