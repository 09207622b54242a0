/*
 * Applies level-dependent gains per frequency band to stereo audio, using overlapping 512-sample
 * frames that advance by 128. Incoming samples fill a hop while the previous result plays out; a
 * full hop triggers a transform, a level measurement, gain lookup per ear, and an inverse
 * transform added into the overlap buffers. The delay from input to output is 512 samples. A stage
 * comes from create, which prepares the window and tables before audio runs, and set_fit then
 * supplies the gain rows.
 */
#include "audio/hearing/hearing_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "util/log.h"

namespace ondara {
namespace {

constexpr float kStartLevelDb = 60.0f;
constexpr float kMinRate = 8000.0f;
constexpr float kDefaultAttackMs = 10.0f;
constexpr float kDefaultReleaseMs = 1000.0f;
constexpr float kGainSmoothingMs = 20.0f;
// Four overlapping squared Hann windows at a quarter hop sum to 1.5; the
// inverse transform is unnormalised (×512).
constexpr float kSynthesisScale = 1.0f / (512.0f * 1.5f);
constexpr float kDbToLn = 0.11512925464970229f;  // ln(10) / 20

// One-pole coefficient per 128-sample hop for a time constant in ms.
float hop_coef(float ms, float rate) {
  // A 10 ms attack at 48 kHz gives 1 − exp(−128/480), about 0.23 per hop.
  return static_cast<float>(
      1.0 - std::exp(-double(HearingStage::kHop) / (double(ms) * double(rate) / 1000.0)));
}

// The gain one ear's row prescribes at level L, held under the ear's maximum
// output and within −20…+40 dB.
float target_gain_db(const std::vector<float>& row, float mpo, float level) {
  float gain;
  if (level <= kHearingLevelPoints[0]) {
    // A positive gain fades by 1 dB per dB under the lowest point, never
    // turning into a cut.
    gain = row[0] > 0.0f ? std::max(row[0] + (level - kHearingLevelPoints[0]), 0.0f) : row[0];
  } else if (level >= kHearingLevelPoints[4]) {
    gain = row[4];
  } else {
    // These limits must agree with the inner level points, or the fraction below would leave 0…1.
    const size_t j = level > 75.0f ? 3 : level > 60.0f ? 2 : level > 45.0f ? 1 : 0;
    const float t =
        (level - kHearingLevelPoints[j]) / (kHearingLevelPoints[j + 1] - kHearingLevelPoints[j]);
    gain = t * row[j + 1] + (1.0f - t) * row[j];
  }
  // At level 95 with a maximum output of 90 the gain becomes −5 dB, so the limit can turn a boost
  // into a cut.
  gain = std::min(gain, mpo - level);
  return std::clamp(gain, -20.0f, 40.0f);
}

void shift_in(HearingStage::Frame& frame, const HearingStage::Hop& hop) {
  // The kept part overlaps its own destination, hence memmove; the new hop then takes the freed
  // end of the frame.
  std::memmove(frame.data(), frame.data() + HearingStage::kHop,
               (HearingStage::kFrame - HearingStage::kHop) * sizeof(float));
  std::memcpy(frame.data() + HearingStage::kFrame - HearingStage::kHop, hop.data(),
              HearingStage::kHop * sizeof(float));
}

}  // namespace

HearingStage HearingStage::create(float rate) {
  HearingStage stage;
  stage.fft = Fft::get(kFrame);
  double sum_sq = 0.0;
  for (size_t n = 0; n < kFrame; ++n) {
    // Dividing by kFrame and not kFrame − 1 makes the window periodic, which the constant overlap
    // sum of 1.5 relies on.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(kFrame));
    stage.window[n] = static_cast<float>(w);
    sum_sq += w * w;
  }
  // The factor 2 stands in for the mirrored half of the spectrum, so summed bins give mean square
  // power: a full-scale sine comes to 0.5, about −3 dB.
  stage.power_norm = static_cast<float>(2.0 / (double(kFrame) * sum_sq));
  stage.design(rate);
  return stage;
}

void HearingStage::design(float rate) {
  // The tables and coefficients below both read this rate, so it has to be set first.
  sample_rate = std::max(rate, kMinRate);
  design_tables();
  update_coefficients();
  reset();
}

void HearingStage::design_tables() {
  const double delta = double(sample_rate) / double(kFrame);
  // A sixth of an octave to each side makes the bands a third of an octave wide: a centre of 1000
  // Hz would span about 891 to 1122 Hz.
  const double edge = std::pow(2.0, 1.0 / 6.0);
  size_t used = 0;
  for (size_t i = 0; i < kHearingBands; ++i) {
    const double lower = kHearingBandCentres[i] / edge, upper = kHearingBandCentres[i] * edge;
    // Band i owns the entries from band_start[i] up to, but not including, band_start[i + 1];
    // equal values mean an empty band.
    band_start[i] = static_cast<uint16_t>(used);
    // Bins 0 and 256 (DC and Nyquist) never contribute.
    for (size_t k = 1; k < kBins - 1 && used < kMaxBandBins; ++k) {
      // A bin counts by the share of its width inside the band. At 48 kHz bins are 93.75 Hz wide,
      // so bin 12, from 1078 to 1172 Hz, would weigh about 0.47 in a band ending at 1122 Hz.
      const double overlap =
          std::min((double(k) + 0.5) * delta, upper) - std::max((double(k) - 0.5) * delta, lower);
      if (overlap > 0.0) band_bins[used++] = {k, static_cast<float>(overlap / delta)};
    }
  }
  band_start[kHearingBands] = static_cast<uint16_t>(used);
  const float first = kHearingBandCentres.front(), last = kHearingBandCentres.back();
  for (size_t k = 0; k < kBins; ++k) {
    const float f = std::max(static_cast<float>(double(k) * delta), 1.0f);
    if (f <= first) {
      bin_map[k] = {0, 0.0f};
    } else if (f >= last) {
      // Naming the last but one band with fraction 1 selects the last band while keeping band + 1
      // a valid index.
      bin_map[k] = {kHearingBands - 2, 1.0f};
    } else {
      // The search ends because f lies strictly between the first and last centres here.
      size_t b = 0;
      while (!(kHearingBandCentres[b] < f && f <= kHearingBandCentres[b + 1])) ++b;
      // Interpolation is linear in octaves: 1414 Hz between centres of 1000 and 2000 Hz would give
      // 0.5.
      const float lo = std::log2(kHearingBandCentres[b]),
                  hi = std::log2(kHearingBandCentres[b + 1]);
      bin_map[k] = {b, (std::log2(f) - lo) / (hi - lo)};
    }
  }
}

void HearingStage::update_coefficients() {
  // The 1 ms minimum keeps hop_coef from dividing by zero.
  const float attack_ms = fit ? std::max(fit->attack_ms, 1.0f) : kDefaultAttackMs;
  const float release_ms = fit ? std::max(fit->release_ms, 1.0f) : kDefaultReleaseMs;
  attack_coef = hop_coef(attack_ms, sample_rate);
  release_coef = hop_coef(release_ms, sample_rate);
  smooth_coef = hop_coef(kGainSmoothingMs, sample_rate);
}

void HearingStage::reset() {
  frame_l.fill(0.0f);
  frame_r.fill(0.0f);
  hop_in_l.fill(0.0f);
  hop_in_r.fill(0.0f);
  hop_out_l.fill(0.0f);
  hop_out_r.fill(0.0f);
  ola_l.fill(0.0f);
  ola_r.fill(0.0f);
  hop_pos = 0;
  // Levels restart at 60 dB and gains at 0 dB, so the sound glides from unity gain to the
  // prescribed one.
  band_level_db.fill(kStartLevelDb);
  gain_db_l.fill(0.0f);
  gain_db_r.fill(0.0f);
}

Result<void> HearingStage::set_fit(bool on, std::optional<StageFit> new_fit) {
  if (new_fit) {
    Result<void> valid = new_fit->validate();
    if (!valid) return valid;
  }
  const bool was_enabled = enabled;
  fit = std::move(new_fit);
  update_coefficients();
  enabled = on && fit.has_value();
  // Only a switch from off to on clears the state; a new fit on a running stage keeps its audio
  // and lets the gains glide over.
  if (enabled && !was_enabled) reset();
  return {};
}

void HearingStage::process_block(float* left, float* right, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    // A call of 300 frames from an empty hop runs as 128, 128 and 44, and the next call continues
    // at position 44.
    const size_t count = std::min(frames - done, kHop - hop_pos);
    for (size_t n = 0; n < count; ++n) {
      const size_t at = hop_pos + n;
      // Both inputs are read before the outputs replace them in the same buffers.
      const float l = left[done + n], r = right[done + n];
      left[done + n] = hop_out_l[at];
      right[done + n] = hop_out_r[at];
      hop_in_l[at] = l;
      hop_in_r[at] = r;
    }
    hop_pos += count;
    done += count;
    if (hop_pos == kHop) {
      hop_pos = 0;
      if (fit) run_hop();
    }
  }
}

void HearingStage::run_hop() {
  shift_in(frame_l, hop_in_l);
  shift_in(frame_r, hop_in_r);
  for (size_t n = 0; n < kFrame; ++n) windowed[n] = frame_l[n] * window[n];
  fft->forward_real(windowed.data(), spectrum_l.data());
  // The scratch buffer serves both ears, so the left transform must be done before it is refilled.
  for (size_t n = 0; n < kFrame; ++n) windowed[n] = frame_r[n] * window[n];
  fft->forward_real(windowed.data(), spectrum_r.data());

  const StageFit& f = *fit;
  for (size_t i = 0; i < kHearingBands; ++i) {
    float power_l = 0.0f, power_r = 0.0f;
    for (size_t j = band_start[i]; j < band_start[i + 1]; ++j) {
      const BandBin& b = band_bins[j];
      power_l += b.weight * std::norm(spectrum_l[b.bin]);
      power_r += b.weight * std::norm(spectrum_r[b.bin]);
    }
    // The louder ear sets one level for both, so gains differ between the ears only through their
    // rows and limits. The tiny addend keeps the logarithm finite in silence.
    const float level =
        10.0f * std::log10(std::max(power_l, power_r) * power_norm + 1e-20f) + f.spl_offset[i];
    float& v = band_level_db[i];
    v += (level - v) * (level > v ? attack_coef : release_coef);
    const float target_l = target_gain_db(f.gains_l[i], f.mpo_l[i], v);
    const float target_r = target_gain_db(f.gains_r[i], f.mpo_r[i], v);
    gain_db_l[i] += (target_l - gain_db_l[i]) * smooth_coef;
    gain_db_r[i] += (target_r - gain_db_r[i]) * smooth_coef;
  }
  // A non-finite input would otherwise stay in the levels for good.
  if (!std::all_of(band_level_db.begin(), band_level_db.end(),
                   [](float v) { return std::isfinite(v); })) {
    // This also empties the frames and overlap buffers, so the next hop played is silent.
    reset();
    return;
  }

  // The members are references, so the loop's copies still write to the stage's own buffers.
  struct Channel {
    Spectrum& spectrum;
    const BandValues& gains;
    Frame& ola;
    Hop& out;
  };
  for (Channel c : {Channel{spectrum_l, gain_db_l, ola_l, hop_out_l},
                    Channel{spectrum_r, gain_db_r, ola_r, hop_out_r}}) {
    for (size_t k = 0; k < kBins; ++k) {
      const BinBand& m = bin_map[k];
      const float db = m.fraction * c.gains[m.band + 1] + (1.0f - m.fraction) * c.gains[m.band];
      // A real factor changes the magnitude and keeps the phase; 6 dB becomes exp(0.691), about
      // 2.0.
      c.spectrum[k] *= std::exp(db * kDbToLn);
    }
    fft->inverse_real(c.spectrum.data(), transformed.data());
    // The window is applied a second time here, which is why its squares have to sum to a
    // constant.
    for (size_t n = 0; n < kFrame; ++n) c.ola[n] += transformed[n] * window[n] * kSynthesisScale;
    // The first hop has now received all four overlapping frames and is complete, so it leaves
    // before the buffer shifts.
    std::memcpy(c.out.data(), c.ola.data(), kHop * sizeof(float));
    std::memmove(c.ola.data(), c.ola.data() + kHop, (kFrame - kHop) * sizeof(float));
    // The freed end must be zero, because the next frame is added to it.
    std::fill(c.ola.begin() + (kFrame - kHop), c.ola.end(), 0.0f);
  }
}

HearingStage::BandValues HearingStage::mean_gain_db() const {
  BandValues mean{};
  for (size_t i = 0; i < kHearingBands; ++i) mean[i] = 0.5f * (gain_db_l[i] + gain_db_r[i]);
  return mean;
}

std::string hearing_stage_line(bool main_on, bool calls_on) {
  std::string line = main_on ? "[ondara/stage] on" : "[ondara/stage] off";
  if (calls_on) line += ", calls on";
  return line;
}

Result<void> set_hearing_stages(HearingStage& main_stage, HearingStage& call_stage, bool enabled,
                                std::optional<StageFit> fit, std::optional<StageFit> call_fit) {
  // Both fits are checked before either stage changes, so a bad call fit
  // cannot leave the two stages half updated.
  for (const std::optional<StageFit>* given : {&fit, &call_fit}) {
    if (!*given) continue;
    Result<void> valid = (*given)->validate();
    if (!valid) return valid;
  }
  const bool call_on = enabled && call_fit.has_value();
  (void)main_stage.set_fit(enabled, std::move(fit));
  (void)call_stage.set_fit(call_on, std::move(call_fit));
  // Reports the resulting states and not the request: enabling with only a main fit logs
  // "[ondara/stage] on" without the calls part.
  log_line(hearing_stage_line(main_stage.enabled, call_stage.enabled));
  return {};
}

}  // namespace ondara
