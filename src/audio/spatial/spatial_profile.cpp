/*
 * Derives a listener's HRTF set from the base set for a sample rate. Each direction's two spectra
 * are reshaped in magnitude, brought back to time and cut to the response length; then one ear is
 * delayed to suit the head radius and the spectra are computed anew. A direction that mirrors the
 * one before it takes that finished result with the ears exchanged, so directions must be worked
 * through in order.
 */
#include "audio/spatial/spatial_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/hrtf_stages.h"
#include "util/fft.h"

namespace ondara {
namespace {

float clamp_or(float v, float lo, float hi, float fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Reshapes in place through the half spectrum (the factors are real and
// symmetric, so the inverse is real).
std::array<float, kHrtfFftSize> reshape(const Fft& fft, const Spectrum512& x, float e, float s,
                                        float df) {
  std::array<std::complex<float>, kHrtfBins> bins;
  std::copy_n(x.begin(), kHrtfBins, bins.begin());
  if (std::fabs(e - 1.0f) >= 0.001f || std::fabs(s - 1.0f) >= 0.001f) {
    std::array<float, kHrtfBins> mag;
    // All magnitudes are taken before any bin is scaled, because the warp below reads other bins
    // than its own.
    for (size_t k = 0; k < kHrtfBins; ++k) mag[k] = std::abs(x[k]);
    for (size_t k = 0; k < kHrtfBins; ++k) {
      // Fades the change in from none at 1 kHz to full at 2 kHz. As w is an exponent on the gain,
      // 1500 Hz gets the square root of the full gain.
      const double w = std::clamp((static_cast<double>(k) * df - 1000.0) / 1000.0, 0.0, 1.0);
      if (w <= 0.0) continue;
      const double d = mag[k];
      // Dividing by a magnitude this close to zero would blow up the gain, so the bin stays as it
      // is.
      if (d < 1e-9) continue;
      // A scale of 1.25 makes bin 100 read bin 80, moving features up in frequency. Scales below 1
      // can point past the spectrum (200 / 0.7 is about 286), so the last bin, 256, is the limit.
      const double q = std::min(static_cast<double>(k) / s, 256.0);
      const auto i = static_cast<size_t>(std::floor(q));
      const double t = q - static_cast<double>(i);
      const double m = (1.0 - t) * mag[i] + t * mag[std::min<size_t>(i + 1, 256)];
      // A real, positive factor changes the magnitude and keeps the phase. An exponent above 1
      // widens the contrast: at 1.8, a magnitude of 0.5 falls to about 0.29 and 2 rises to about
      // 3.5.
      const double g = std::pow(std::pow(std::max(m, 1e-9), e) / d, w);
      bins[k] *= static_cast<float>(g);
    }
  }
  // Bins 0 and 256 of a real response are real; drop rounding residue.
  bins[0] = bins[0].real();
  bins[256] = bins[256].real();
  std::array<float, kHrtfFftSize> out{};
  fft.inverse_real(bins.data(), out.data());
  for (auto& v : out) v /= 512.0f;
  return out;
}

// Compares the spectra bit for bit. A pair that differs only by rounding is not taken as a mirror
// and is computed in full.
bool is_mirror_of(const HrtfDirection& a, const HrtfDirection& b) {
  return a.elevation == b.elevation && a.azimuth == -b.azimuth &&
         std::memcmp(a.left_spectrum.data(), b.right_spectrum.data(), sizeof(Spectrum512)) == 0 &&
         std::memcmp(a.right_spectrum.data(), b.left_spectrum.data(), sizeof(Spectrum512)) == 0;
}

}  // namespace

SpatialProfile clamp_profile(SpatialProfile p) {
  return {clamp_or(p.head_radius, 0.06f, 0.11f, 0.0875f),
          clamp_or(p.cue_strength, 0.0f, 1.2f, 0.55f), clamp_or(p.pinna_scale, 0.7f, 1.4f, 1.0f)};
}

// Small deviations count as the default, such as a radius of 0.08755 m. A NaN fails the
// comparison, so it reads as the default only if the profile was clamped first.
bool is_default_profile(const SpatialProfile& p) {
  return std::fabs(p.head_radius - 0.0875f) < 0.0001f && std::fabs(p.cue_strength - 0.55f) < 0.001f &&
         std::fabs(p.pinna_scale - 1.0f) < 0.001f;
}

HrtfSetHandle hrtf_set_for_profile(float rate, const SpatialProfile& profile) {
  HrtfSetHandle base = build_hrtf_set(rate);
  if (is_default_profile(profile)) return base;
  auto set = std::make_shared<HrtfSet>();
  set->sample_rate = base->sample_rate;
  set->directions = personalise_hrtf_set(*base, profile.head_radius, profile.cue_strength,
                                         profile.pinna_scale);
  return set;
}

std::vector<HrtfDirection> personalise_hrtf_set(const HrtfSet& base, float head_radius,
                                                float cue_strength, float pinna_scale) {
  const SpatialProfile p = clamp_profile({head_radius, cue_strength, pinna_scale});
  // Cue strength 0.55 gives exponent 1, which leaves the contrast alone. The limits are reached at
  // 0.35 (0.6) and 0.95 (1.8); strengths beyond them change nothing more.
  const float e = std::clamp(1.0f + 2.0f * (p.cue_strength - 0.55f), 0.6f, 1.8f);
  const double rate = base.sample_rate;
  // Extra travel time in seconds at 343 m/s for the change in radius; negative for a smaller head.
  const double dr = (static_cast<double>(p.head_radius) - 0.0875) / 343.0;
  const HrtfStages st(base.sample_rate);
  const float df = st.bin_width();
  const auto fft = Fft::get(kHrtfFftSize);
  std::vector<HrtfDirection> out(base.directions.size());
  for (size_t i = 0; i < base.directions.size(); ++i) {
    const HrtfDirection& b = base.directions[i];
    HrtfDirection& d = out[i];
    // A mirror image personalises to its original with the ears exchanged.
    if (i > 0 && is_mirror_of(b, base.directions[i - 1])) {
      const HrtfDirection& o = out[i - 1];
      d.left_ir = o.right_ir;
      d.right_ir = o.left_ir;
      d.left_spectrum = o.right_spectrum;
      d.right_spectrum = o.left_spectrum;
    } else {
      const auto full_l = reshape(*fft, b.left_spectrum, e, p.pinna_scale, df);
      const auto full_r = reshape(*fft, b.right_spectrum, e, p.pinna_scale, df);
      std::vector<float> new_l(full_l.begin(), full_l.begin() + kHrirLength);
      std::vector<float> new_r(full_r.begin(), full_r.begin() + kHrirLength);
      const double x = b.x;
      if (std::fabs(x) > 0.0001) {
        // The clamp keeps asin from returning NaN when rounding takes x past 1. For a source fully
        // to one side, a radius of 0.0975 m at 44100 Hz gives (1.571 + 1) · 0.01 / 343 · 44100,
        // about 3.3 samples.
        const double theta = std::fabs(std::asin(std::clamp(x, -1.0, 1.0)));
        const double delta = (theta + std::sin(theta)) * dr * rate;
        if (std::fabs(delta) > 0.001) {
          // A larger head delays the left ear for positive x and the right for negative x. A
          // smaller head delays the opposite ear instead, so the delay passed on is positive
          // either way.
          auto& target = (delta > 0.0) == (x > 0.0) ? new_l : new_r;
          target = fractional_delay(target, static_cast<float>(std::fabs(delta)));
        }
      }
      std::copy(new_l.begin(), new_l.end(), d.left_ir.begin());
      std::copy(new_r.begin(), new_r.end(), d.right_ir.begin());
      // Taken from the finished responses, so the spectra include the cut and the delay.
      d.left_spectrum = st.spectrum(d.left_ir);
      d.right_spectrum = st.spectrum(d.right_ir);
    }
    d.azimuth = b.azimuth;
    d.elevation = b.elevation;
    d.x = b.x;
    d.y = b.y;
    d.z = b.z;
  }
  return out;
}

// Uses its arguments unclamped; pinna_scale must be above zero because the warp divides by it.
std::array<float, kHrtfFftSize> reshape_spectrum(const Spectrum512& x, float exponent,
                                                 float pinna_scale, float bin_width) {
  return reshape(*Fft::get(kHrtfFftSize), x, exponent, pinna_scale, bin_width);
}

std::vector<float> fractional_delay(std::span<const float> h, float delay) {
  std::vector<float> out(h.begin(), h.end());
  if (std::fabs(delay) < 0.0001f) return out;
  const double whole = std::floor(static_cast<double>(delay));
  const double frac = static_cast<double>(delay) - whole;
  std::array<double, 34> taps{};  // output-input distance j = -16 ... 17, less the whole delay
  // The fraction is the same for every output sample, so the taps are computed once; the whole
  // part is applied as an index shift below.
  for (int j = -16; j <= 17; ++j) taps[static_cast<size_t>(j + 16)] = windowed_sinc_tap(j - frac);
  const long shift = static_cast<long>(whole), len = static_cast<long>(h.size());
  for (long i = 0; i < len; ++i) {
    double sum = 0.0;
    for (int j = -16; j <= 17; ++j) {
      // For a delay of 2.25, output 10 is centred near h[8]; negative j reads later input.
      // Positions outside h count as silence.
      const long n = i - shift - j;
      if (n >= 0 && n < len) sum += static_cast<double>(h[static_cast<size_t>(n)]) * taps[static_cast<size_t>(j + 16)];
    }
    out[static_cast<size_t>(i)] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace ondara
