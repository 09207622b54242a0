/*
 * Builds a set of left and right ear filters for one sample rate from a table of measured
 * responses, and caches the sets by rate. The responses are decoded, resampled if needed and
 * transformed; a first pass over all records gathers the frontal power, because the correction
 * drawn from it is needed for each direction in the second pass. That pass levels the ears against
 * each other, rebuilds short filters with the measured time difference and adds mirrored
 * directions. The remaining functions offer single stages of this chain on their own.
 */
#include "audio/spatial/hrtf_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/hrtf_stages.h"
#include "audio/spatial/kmr1_table.h"
#include "util/fft.h"

namespace ondara {
namespace {

constexpr size_t kMaxResampledLength = 240;

struct MeasuredPair {
  float azimuth = 0.0f;
  float elevation = 0.0f;
  std::vector<float> left, right;
};

int16_t read_i16(const uint8_t* p) {
  // Low byte first, assembled byte by byte, so the data needs no alignment.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// After 8 leading bytes each record holds elevation, azimuth and then alternating left and right
// samples, all 16-bit. Nothing is checked here: the caller must limit records to what the table
// holds.
std::vector<MeasuredPair> decode(std::span<const uint8_t> table, size_t records) {
  std::vector<MeasuredPair> pairs(records);
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = table.data() + 8 + r * kKmr1RecordBytes;
    MeasuredPair& p = pairs[r];
    p.elevation = read_i16(rec);
    p.azimuth = read_i16(rec + 2);
    p.left.resize(kKmr1Taps);
    p.right.resize(kKmr1Taps);
    for (size_t t = 0; t < kKmr1Taps; ++t) {
      p.left[t] = read_i16(rec + 4 + 4 * t) / 32768.0f;
      p.right[t] = read_i16(rec + 6 + 4 * t) / 32768.0f;
    }
  }
  return pairs;
}

uint32_t cache_key(float rate) {
  const double r = std::round(static_cast<double>(rate));
  // The negated test sends NaN to key 0 along with zero and negative rates. The upper limit
  // matters because converting an oversized double to an integer is undefined. Rates that round to
  // the same whole hertz share one set.
  if (!(r > 0.0)) return 0;
  return r >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(r);
}

struct HrtfCache {
  std::mutex mutex;
  std::map<uint32_t, HrtfSetHandle> sets;
};

HrtfCache& cache() {
  static HrtfCache c;
  return c;
}

// One direction's filters from its two smoothed magnitudes and onsets.
void finish_direction(const HrtfStages& st, std::array<float, kHrtfBins> mL,
                      std::array<float, kHrtfBins> mR, float azimuth, float elevation, float onset_l,
                      float onset_r, float base_delay, HrtfDirection& d) {
  const auto v = direction_vector(azimuth, elevation);
  const double angle = std::acos(std::clamp(static_cast<double>(v[1]), -1.0, 1.0)) / kDegToRad;
  // 1 within 30 degrees of straight ahead, 0 from 60 degrees on, and linear between: 0.5 at 45
  // degrees.
  const double frontality = std::clamp((60.0 - angle) / 30.0, 0.0, 1.0);
  for (size_t k = 0; k < kHrtfBins; ++k) {
    // Dividing both ears by the nearer one leaves that ear flat and keeps only the ratio in the
    // other. Positive azimuths lie on the right; at 0 the mean of both ears serves as reference.
    // The floor below prevents division by zero.
    const float near = azimuth > 0.0f ? mR[k] : azimuth < 0.0f ? mL[k] : (mL[k] + mR[k]) / 2.0f;
    const float div = std::max(near, 0.000001f);
    mL[k] /= div;
    mR[k] /= div;
  }
  if (azimuth != 0.0f && frontality > 0.0) {
    auto& far = azimuth > 0.0f ? mL : mR;
    for (size_t k = 0; k < kHrtfBins; ++k) far[k] *= st.bass_cut_weight(k, frontality);
  }
  // The ear with the earlier onset gets the base delay and the other the difference on top. With
  // onsets of 30 on the left and 12.5 on the right at 48000 Hz, the delays are 57.5 and 40
  // samples.
  const float itd = std::fabs(onset_l - onset_r);
  const float delay_l = onset_r >= onset_l ? base_delay : base_delay + itd;
  const float delay_r = onset_r >= onset_l ? base_delay + itd : base_delay;
  d.left_ir = st.min_phase(mL, delay_l);
  d.right_ir = st.min_phase(mR, delay_r);
  d.left_spectrum = st.spectrum(d.left_ir);
  d.right_spectrum = st.spectrum(d.right_ir);
  d.azimuth = wrap_degrees_upper(azimuth);
  d.elevation = elevation;
  d.x = v[0];
  d.y = v[1];
  d.z = v[2];
}

HrtfDirection mirror_of(const HrtfDirection& d) {
  HrtfDirection m;
  m.left_ir = d.right_ir;
  m.right_ir = d.left_ir;
  m.left_spectrum = d.right_spectrum;
  m.right_spectrum = d.left_spectrum;
  m.azimuth = -d.azimuth;
  m.elevation = d.elevation;
  const auto v = direction_vector(m.azimuth, m.elevation);
  m.x = v[0];
  m.y = v[1];
  m.z = v[2];
  return m;
}

}  // namespace

size_t measured_response_length(float rate) {
  const float ratio = rate / 44100.0f;
  if (std::fabs(ratio - 1.0f) < 0.000001f) return kKmr1Taps;
  // 48000 Hz gives ceil(139.3) = 140 taps; 96000 Hz would need 279 and is held at 240.
  return std::min(static_cast<size_t>(std::ceil(128.0f * ratio)), kMaxResampledLength);
}

float hrtf_base_delay(float rate) {
  // 16 samples plus half a millisecond, 40 samples at 48000 Hz.
  return static_cast<float>(16.0 + 0.0005 * static_cast<double>(rate));
}

// Unit vector with x to the right, y ahead and z up: azimuth 90 at elevation 0 gives (1, 0, 0).
std::array<float, 3> direction_vector(float azimuth_deg, float elevation_deg) {
  const double az = azimuth_deg * kDegToRad, el = elevation_deg * kDegToRad;
  return {static_cast<float>(std::sin(az) * std::cos(el)),
          static_cast<float>(std::cos(az) * std::cos(el)), static_cast<float>(std::sin(el))};
}

std::shared_ptr<HrtfSet> build_hrtf_set_from_table(std::span<const uint8_t> table, size_t records,
                                                   float rate) {
  // Limits the count to whole records. The inner minimum keeps the unsigned subtraction from
  // wrapping when the table is shorter than 8 bytes, which then yields an empty set.
  records = std::min(records, (table.size() - std::min<size_t>(table.size(), 8)) / kKmr1RecordBytes);
  auto pairs = decode(table, records);

  const float ratio = rate / 44100.0f;
  if (std::fabs(ratio - 1.0f) >= 0.000001f) {
    // One kernel serves all pairs because they share length and ratio.
    const ResampleKernel kernel(kKmr1Taps, ratio, measured_response_length(rate));
    for (auto& p : pairs) {
      p.left = kernel.apply(p.left);
      p.right = kernel.apply(p.right);
    }
  }

  const HrtfStages st(rate);
  std::vector<Spectrum512> spec_l(records), spec_r(records);
  std::array<double, kHrtfBins> front_power{};
  size_t front_count = 0;
  for (size_t i = 0; i < records; ++i) {
    spec_l[i] = st.spectrum(pairs[i].left);
    spec_r[i] = st.spectrum(pairs[i].right);
    if (pairs[i].elevation == 0.0f && pairs[i].azimuth == 0.0f) {
      ++front_count;
      for (size_t k = 0; k < kHrtfBins; ++k)
        front_power[k] += std::norm(spec_l[i][k]) + std::norm(spec_r[i][k]);
    }
  }
  // Each frontal record contributed two ears. Without such a record the divisor is 1, which avoids
  // dividing by zero and leaves the power at 0.
  const double divisor = front_count ? 2.0 * static_cast<double>(front_count) : 1.0;
  for (auto& p : front_power) p /= divisor;
  const auto correction = st.frontal_correction(front_power);

  const float base_delay = hrtf_base_delay(rate);
  auto set = std::make_shared<HrtfSet>();
  set->sample_rate = rate;
  set->directions.reserve(2 * records);
  for (size_t i = 0; i < records; ++i) {
    const MeasuredPair& p = pairs[i];
    set->directions.emplace_back();
    // Onsets are taken from the resampled responses, so they are in samples of the target rate,
    // like the base delay.
    finish_direction(st, st.smoothed(spec_l[i], correction), st.smoothed(spec_r[i], correction),
                     p.azimuth, p.elevation, hrir_onset(p.left), hrir_onset(p.right), base_delay,
                     set->directions.back());
    // The mirror image is the same work with the ears exchanged.
    if (p.azimuth != 0.0f && p.azimuth != 180.0f)
      set->directions.push_back(mirror_of(set->directions.back()));
  }
  return set;
}

HrtfSetHandle build_hrtf_set(float rate) {
  const uint32_t key = cache_key(rate);
  HrtfCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.sets.find(key); it != c.sets.end()) return it->second;
  }
  // Built without the lock so that other callers are not held up. Two threads asking for the same
  // new rate may both build it; the later one replaces the cache entry, and each keeps a valid
  // handle.
  HrtfSetHandle built = build_hrtf_set_from_table(kmr1_table(), kKmr1Records, rate);
  std::lock_guard lock(c.mutex);
  c.sets[key] = built;
  return built;
}

std::vector<float> resample_hrir(std::span<const float> h, float ratio, size_t out_len) {
  return ResampleKernel(h.size(), ratio, out_len).apply(h);
}

Spectrum512 spectrum_512(std::span<const float> samples) { return HrtfStages(44100.0f).spectrum(samples); }

std::array<float, kHrtfFftSize> inverse_spectrum_512(const Spectrum512& spectrum) {
  const auto fft = Fft::get(kHrtfFftSize);
  Spectrum512 out;
  fft->inverse(spectrum.data(), out.data());
  std::array<float, kHrtfFftSize> r{};
  // The division by 512 undoes the transform's scale. Dropping the imaginary part loses nothing if
  // the spectrum is conjugate-symmetric.
  for (size_t i = 0; i < kHrtfFftSize; ++i) r[i] = out[i].real() / 512.0f;
  return r;
}

// Finds where the response first reaches 15 percent of its peak, interpolated between samples and
// looking at the first 128 only. For 0, 0, 0.1, 1 the threshold 0.15 is passed at 2 + 0.05 / 0.9,
// about 2.06. An all-zero response of two or more samples gives 1, and an empty one gives 0.
float hrir_onset(std::span<const float> h) {
  const size_t m = std::min<size_t>(h.size(), 128);
  float peak = 0.0f;
  for (size_t i = 0; i < m; ++i) peak = std::max(peak, std::fabs(h[i]));
  const float threshold = 0.15f * peak;
  for (size_t k = 1; k < m; ++k) {
    const float b = std::fabs(h[k]);
    if (b < threshold) continue;
    const float a = std::fabs(h[k - 1]);
    const float frac = b > a ? (threshold - a) / (b - a) : 1.0f;
    return static_cast<float>(k - 1) + std::clamp(frac, 0.0f, 1.0f);
  }
  return 0.0f;
}

std::array<float, kHrtfBins> smoothed_magnitude(const Spectrum512& spectrum,
                                               std::span<const float, kHrtfBins> correction,
                                               float bin_width) {
  // Bin width times 512 gives back the sample rate: 93.75 Hz means 48000.
  const HrtfStages st(bin_width * 512.0f);
  std::array<float, kHrtfBins> c;
  std::copy(correction.begin(), correction.end(), c.begin());
  return st.smoothed(spectrum, c);
}

std::array<float, kHrirLength> min_phase_ir(std::span<const float, kHrtfBins> magnitude,
                                            float delay) {
  std::array<float, kHrtfBins> m;
  std::copy(magnitude.begin(), magnitude.end(), m.begin());
  return HrtfStages(44100.0f).min_phase(m, delay);
}

double windowed_sinc(double v) { return windowed_sinc_tap(v); }

}  // namespace ondara
