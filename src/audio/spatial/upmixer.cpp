/*
 * Splits each stereo block into five loudspeaker feeds and mixes them to two ears through the
 * binaural renderer. process() runs the meter first, because the smoothed correlation decides how
 * much of the block goes to the centre. It then writes the feeds into the speakers' signal
 * buffers, moves the head angles and renders each speaker between begin_mix() and finish_mix().
 * Delay lines, low-pass states, voices and meter sums carry over from block to block, so blocks
 * must arrive in stream order.
 */
#include "audio/spatial/upmixer.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"
#include "util/format.h"

namespace ondara {
namespace {

struct ModeParameters {
  float width, centre_exponent, ambience;
};

ModeParameters parameters(UpmixMode mode) {
  switch (mode) {
    case UpmixMode::Natural: return {1.2f, 1.8f, 0.3f};
    case UpmixMode::Cinematic: return {1.6f, 2.4f, 0.6f};
    case UpmixMode::Concert: return {1.4f, 1.6f, 0.8f};
    case UpmixMode::Headphone: return {0.9f, 2.0f, 0.4f};
    case UpmixMode::Off: break;
  }
  return {0.0f, 0.0f, 0.0f};
}

// Azimuth and elevation in degrees, left negative. process() addresses the speakers by index, so
// the order is fixed: centre, ambient left, ambient right, direct left, direct right.
constexpr std::array<std::array<float, 2>, 5> kSpeakerDirections{
    {{0.0f, 0.0f}, {-110.0f, 8.0f}, {110.0f, 8.0f}, {-30.0f, 0.0f}, {30.0f, 0.0f}}};

}  // namespace

UpmixMode upmix_mode_from_name(std::string_view name) {
  if (name == "natural") return UpmixMode::Natural;
  if (name == "cinematic") return UpmixMode::Cinematic;
  if (name == "concert") return UpmixMode::Concert;
  if (name == "headphone") return UpmixMode::Headphone;
  return UpmixMode::Off;
}

const char* upmix_mode_name(UpmixMode mode) {
  switch (mode) {
    case UpmixMode::Natural: return "natural";
    case UpmixMode::Cinematic: return "cinematic";
    case UpmixMode::Concert: return "concert";
    case UpmixMode::Headphone: return "headphone";
    case UpmixMode::Off: break;
  }
  return "off";
}

// The set arrives with the output stream's rate (install_hrtf_set); until
// then the upmixer renders silence.
Upmixer::Upmixer() {
  for (size_t i = 0; i < speakers.size(); ++i) {
    speakers[i].azimuth = kSpeakerDirections[i][0];
    speakers[i].elevation = kSpeakerDirections[i][1];
  }
}

void Upmixer::set_rate(float rate) {
  sample_rate = rate;
  // At 48000 Hz the window is 960 frames; the minimum of 128 applies below 6400 Hz. A count
  // already past a newly shortened window closes it at the next frame.
  corr_window = std::max<uint32_t>(128, static_cast<uint32_t>(std::floor(0.02 * rate)));
}

void Upmixer::reset_state() {
  for (auto& sp : speakers) {
    sp.delay.fill(0.0f);
    sp.write = 0;
    sp.lowpass = 0.0f;
    sp.voice.clear();
  }
  sum_ll = sum_rr = sum_lr = 0.0f;
  corr_count = 0;
}

void Upmixer::meter(const float* left, const float* right, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float l = left[i], r = right[i];
    sum_ll += l * l;
    sum_rr += r * r;
    sum_lr += l * r;
    if (++corr_count >= corr_window) {
      // Silence gives 0 / 1e-12 = 0. A NaN sample passes through max and clamp, so the finite
      // check below keeps it out of the smoothed correlation.
      const float denom = std::max(std::sqrt(sum_ll * sum_rr), 1e-12f);
      float rho = std::clamp(sum_lr / denom, -1.0f, 1.0f);
      if (!std::isfinite(rho)) rho = 0.0f;
      correlation += (rho - correlation) * 0.15f;
      // Mono needs six windows in a row above 0.97, about 120 ms; a single lower window starts the
      // count again.
      run_count = rho > 0.97f ? run_count + 1 : 0;
      mono = run_count > 5;
      sum_ll = sum_rr = sum_lr = 0.0f;
      corr_count = 0;
    }
    const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
    mid_sum += mid * mid;
    side_sum += side * side;
  }
  level_count += static_cast<uint32_t>(n);
  // Tested once per block, so with 256-frame blocks the RMS levels refresh every second block.
  if (level_count > 511) {
    center_level = std::min(1.0f, std::sqrt(mid_sum / static_cast<float>(level_count)));
    ambient_level = std::min(1.0f, std::sqrt(side_sum / static_cast<float>(level_count)));
    if (!std::isfinite(center_level)) center_level = 0.0f;
    if (!std::isfinite(ambient_level)) ambient_level = 0.0f;
    mid_sum = side_sum = 0.0f;
    level_count = 0;
  }
}

void Upmixer::process(const float* left, const float* right, size_t n) {
  n = std::min(n, kUpmixBlock);
  std::fill_n(out_l.begin(), n, 0.0f);
  std::fill_n(out_r.begin(), n, 0.0f);
  if (mode == UpmixMode::Off || !hrtf) return;
  meter(left, right, n);

  const ModeParameters m = parameters(mode);
  const double delay_samples = std::floor(0.02 * depth * m.ambience * sample_rate);
  // Natural at depth 0.5 and 48000 Hz gives 144 frames. The cap of 1199 stays below
  // kSpeakerDelayLength, which the read position in render_speaker() relies on.
  const auto delay = static_cast<size_t>(std::clamp(delay_samples, 0.0, 1199.0));
  const double fc = std::clamp((1.0 - 0.55 * depth * m.ambience) * 20000.0, 3000.0, 20000.0);
  const double e = std::clamp(fc / sample_rate, 0.0001, 0.45);
  // One-pole coefficient for cutoff fc: 16700 Hz at 48000 Hz gives about 0.89. Limiting e to 0.45
  // keeps it below 1.
  const auto k = static_cast<float>(1.0 - std::exp(-2.0 * kPi * e));
  // The part of the mid signal withheld from the centre: 0 at full correlation, 1 at none or
  // negative. Natural at correlation 0.5 withholds 0.5^1.8, about 0.29.
  const float share = std::pow(1.0f - std::clamp(correlation, 0.0f, 1.0f), m.centre_exponent);
  const float side_gain = std::clamp(0.5f * width + 0.5f, 0.1f, 2.5f) * m.width;

  auto& c = speakers[0].signal;
  auto& al = speakers[1].signal;
  auto& ar = speakers[2].signal;
  auto& dl = speakers[3].signal;
  auto& dr = speakers[4].signal;
  for (size_t i = 0; i < n; ++i) {
    const float l = left[i], r = right[i];
    c[i] = 0.5f * (l + r) * (1.0f - share);
    const float s = 0.707f * (l - r) * side_gain;
    al[i] = m.ambience * s;
    ar[i] = -m.ambience * s;
    // The direct pair carries what the centre does not: with l = r = 0.8 and correlation 1 the
    // centre takes 0.8 and both direct feeds are 0.
    dl[i] = l - c[i];
    dr[i] = r - c[i];
  }

  const float d = wrap_degrees(target_yaw - yaw);
  yaw = wrap_degrees(yaw + 0.6f * d);
  // Each block covers 60 % of the remaining way: towards 30 degrees from 0, pitch goes to 18, then
  // 25.2.
  pitch += 0.6f * (target_pitch - pitch);
  if (!std::isfinite(pitch)) pitch = 0.0f;

  renderer.begin_mix();
  render_speaker(speakers[0], 1.0f, 0, 0.0f, n);
  render_speaker(speakers[1], 0.7f, delay, k, n);
  render_speaker(speakers[2], 0.7f, delay, k, n);
  render_speaker(speakers[3], 1.0f, 0, 0.0f, n);
  render_speaker(speakers[4], 1.0f, 0, 0.0f, n);
  renderer.finish_mix(out_l.data(), out_r.data());
}

void Upmixer::render_speaker(VirtualSpeaker& sp, float gain, size_t delay, float lowpass_k,
                             size_t n) {
  const float az = wrap_degrees(sp.azimuth + yaw);
  const float el = std::clamp(sp.elevation - pitch, -90.0f, 90.0f);
  float* x = sp.signal.data();
  // Positions step with a wrap instead of a remainder per sample.
  size_t write = sp.write, read = (sp.write + kSpeakerDelayLength - delay) % kSpeakerDelayLength;
  for (size_t i = 0; i < n; ++i) {
    // Writing before reading makes a delay of 0 return the current sample. The signal buffer is
    // input and output at once.
    sp.delay[write] = gain * x[i];
    x[i] = sp.delay[read];
    if (++write == kSpeakerDelayLength) write = 0;
    if (++read == kSpeakerDelayLength) read = 0;
  }
  sp.write = write;
  if (lowpass_k > 0.0f) {
    for (size_t i = 0; i < n; ++i) x[i] = sp.lowpass += (x[i] - sp.lowpass) * lowpass_k;
  }
  // The filter feeds on its own last value, so a non-finite state would otherwise persist through
  // later blocks.
  if (!std::isfinite(sp.lowpass)) sp.lowpass = 0.0f;
  renderer.render_direction(sp.voice, hrtf->directions, az, el, x, n, out_l.data(), out_r.data());
}

std::string Upmixer::info_json() const {
  return "{\"correlation\":" + format_fixed(correlation, 3) + ",\"mono\":" +
         (mono ? "true" : "false") + ",\"center_level\":" + format_fixed(center_level, 4) +
         ",\"ambient_level\":" + format_fixed(ambient_level, 4) + ",\"mode\":\"" +
         upmix_mode_name(mode) + "\"}";
}

}  // namespace ondara
