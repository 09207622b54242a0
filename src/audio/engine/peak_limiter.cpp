#include "audio/engine/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/engine/sample_count.h"

namespace ondara {
namespace {

std::array<float, 16> make_kernel() {
  constexpr double pi = std::numbers::pi;
  std::array<double, 16> h{};
  double sum = 0.0;
  for (size_t i = 0; i < 16; ++i) {
    const double t = double(i) - 7.5;
    const double s = std::sin(t * pi / 2.0) / (t * pi);
    const double w = 0.54 - 0.46 * std::cos(2.0 * pi * double(i) / 15.0);
    h[i] = w * s;
    sum += h[i];
  }
  std::array<float, 16> out{};
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(h[i] / sum);
  return out;
}

// Σ taps[i]·history[i] lane by lane. The newest value is passed in a register
// (it was stored a moment ago; reading it back would stall), and two
// accumulators halve the chain of additions.
[[gnu::always_inline]] inline Float4 dot(const std::array<Float4, 8>& taps, Float4 newest,
                                         const History8& history) {
  Float4 even = taps[0] * newest;
  Float4 odd = taps[1] * history[1];
  for (size_t i = 2; i < 8; i += 2) {
    even += taps[i] * history[i];
    odd += taps[i + 1] * history[i + 1];
  }
  return even + odd;
}

[[gnu::always_inline]] inline Float4 upsample(Upsampler2& u, float left, float right) {
  const Float4 x = {left, left, right, right};
  u.history.push(x);
  return dot(u.taps, x, u.history);
}

// y[k] = Σ_m h[m]·z[2k+1−m] over the oversampled stream z: the even taps meet
// the second sub-samples and the odd taps the first. (Pairing the even taps
// with the first sub-samples would shift the odd taps by two sub-samples and
// cut the treble: −1.9 dB at 10 kHz, −5.8 dB at 15 kHz at 48 kHz.)
[[gnu::always_inline]] inline std::pair<float, float> downsample(Downsampler2& d, Float4 z) {
  d.history.push(z);
  const Float4 acc = dot(d.taps, z, d.history);
  return {acc[0] + acc[1], acc[2] + acc[3]};
}

}  // namespace

const std::array<float, 16>& limiter_kernel() {
  static const std::array<float, 16> kernel = make_kernel();
  return kernel;
}

Upsampler2 Upsampler2::create() {
  const auto& h = limiter_kernel();
  Upsampler2 u;
  for (size_t i = 0; i < 8; ++i) {
    const float p0 = 2.0f * h[2 * i], p1 = 2.0f * h[2 * i + 1];
    u.taps[i] = Float4{p0, p1, p0, p1};
  }
  return u;
}

Float4 Upsampler2::process(float left, float right) { return upsample(*this, left, right); }

Downsampler2 Downsampler2::create() {
  const auto& h = limiter_kernel();
  Downsampler2 d;
  for (size_t i = 0; i < 8; ++i) d.taps[i] = Float4{h[2 * i + 1], h[2 * i], h[2 * i + 1], h[2 * i]};
  return d;
}

std::pair<float, float> Downsampler2::process(Float4 subsamples) {
  return downsample(*this, subsamples);
}

PeakLimiter::PeakLimiter() : up(Upsampler2::create()), down(Downsampler2::create()) {
  prepare(96000.0f);
}

void PeakLimiter::prepare(float oversampled_rate) {
  rate2 = oversampled_rate > 1.0f ? oversampled_rate : 48000.0f;
  size = std::max<uint64_t>(8, samples_from_float(0.0015f * rate2));
  delay_l.assign(size, 0.0f);
  delay_r.assign(size, 0.0f);
  pos = 0;
  peak_window.reset(size);
  window_behind = false;
  gain = 1.0f;
  min_gain = 1.0f;
  ceiling = 0.985f;
  attack = 1.0f - std::exp(-1.0f / (0.001f * rate2));
  release = 1.0f - std::exp(-1.0f / (0.12f * rate2));
}

void PeakLimiter::clear_filters() {
  up.history.clear();
  down.history.clear();
}

namespace {

// The per-frame state a run of frames keeps in registers: stores into the
// delay lines could otherwise alias it and force a reload every sub-sample.
struct LimiterRun {
  float gain;
  float min_gain;
  uint64_t pos;
};

LimiterRun load_run(const PeakLimiter& p) { return {p.gain, p.min_gain, p.pos}; }

void store_run(PeakLimiter& p, const LimiterRun& r) {
  p.gain = r.gain;
  p.min_gain = r.min_gain;
  p.pos = r.pos;
}

// What the peak window holds for one sub-sample: max(|left|, |right|) as
// std::max gives it.
float magnitude(float l, float r) {
  const float a = std::fabs(l), b = std::fabs(r);
  return a < b ? b : a;
}

// Brings peak_window up to the sub-samples before the current ones. Of those
// the oldest `left_delay` have just been overwritten in the delay lines
// (left_at(i) gives the i-th as (left, right)); the rest are still in the
// delay lines from p.pos on.
template <typename LeftAt>
void catch_up_window(PeakLimiter& p, size_t left_delay, LeftAt left_at) {
  const size_t size = p.size;
  const float* const delay_l = p.delay_l.data();
  const float* const delay_r = p.delay_r.data();
  p.peak_window.assign_window([&](size_t i) {
    if (i < left_delay) {
      const auto [l, r] = left_at(i);
      return magnitude(l, r);
    }
    size_t slot = p.pos + (i - left_delay);
    if (slot >= size) slot -= size;
    return magnitude(delay_l[slot], delay_r[slot]);
  });
  p.window_behind = false;
}

[[gnu::always_inline]] inline std::pair<float, float> limit_frame(PeakLimiter& p, LimiterRun& run,
                                                                  float left, float right) {
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  if (p.window_behind) catch_up_window(p, 0, [](size_t) { return std::pair{0.0f, 0.0f}; });
  const Float4 u = upsample(p.up, left, right);  // (left u0, left u1, right u0, right u1)

  float* const delay_l = p.delay_l.data();
  float* const delay_r = p.delay_r.data();
  Float4 limited;  // same lanes, delayed and scaled
  for (int k = 0; k < 2; ++k) {
    const float in_l = u[k], in_r = u[2 + k];
    const float dl = delay_l[run.pos];
    const float dr = delay_r[run.pos];
    delay_l[run.pos] = in_l;
    delay_r[run.pos] = in_r;
    if (++run.pos == p.size) run.pos = 0;
    // The window holds exactly the n slots of both delay lines.
    const float peak = p.peak_window.push(std::max(std::fabs(in_l), std::fabs(in_r)));
    const float target = peak > p.ceiling ? p.ceiling / peak : 1.0f;
    run.gain += (target - run.gain) * (target < run.gain ? p.attack : p.release);
    run.min_gain = std::min(run.min_gain, run.gain);
    limited[k] = dl * run.gain;
    limited[2 + k] = dr * run.gain;
  }

  const auto [yl, yr] = downsample(p.down, limited);
  if (!std::isfinite(yl) || !std::isfinite(yr) || !std::isfinite(run.gain)) {
    p.prepare(p.rate2);
    p.clear_filters();
    run = load_run(p);
    return {0.0f, 0.0f};
  }
  return {yl, yr};
}

}  // namespace

std::pair<float, float> PeakLimiter::process(float left, float right) {
  LimiterRun run = load_run(*this);
  const auto out = limit_frame(*this, run, left, right);
  store_run(*this, run);
  return out;
}

namespace {

// Frames a block is cut into: each stage below runs over the whole run before
// the next, so only the gain recursion is serial.
constexpr size_t kRunFrames = 64;

// The run as sub-sample pairs, lanes as Float4 (left u0, left u1, right u0,
// right u1).
struct LimiterScratch {
  std::array<Float4, kRunFrames> delayed;  // what leaves the delay lines
  std::array<Float4, kRunFrames> gains;    // (g0, g1, g0, g1)
  std::array<float, 2 * kRunFrames> magnitudes, peaks;
};

// std::fabs lane by lane (the sign bit cleared).
[[gnu::always_inline]] inline Float4 abs4(Float4 v) {
  using Bits4 = uint32_t __attribute__((vector_size(16)));
  return Float4(Bits4(v) & 0x7fffffffu);
}

// Oversamples the run and passes it through the delay lines; returns whether
// every sub-sample's magnitude is within the ceiling.
bool delay_run(PeakLimiter& p, const float* left, const float* right, size_t n,
               LimiterScratch& s) {
  using Mask4 = int32_t __attribute__((vector_size(16)));
  const Float4 ceiling = {p.ceiling, p.ceiling, p.ceiling, p.ceiling};
  Mask4 within = {-1, -1, -1, -1};
  float* const delay_l = p.delay_l.data();
  float* const delay_r = p.delay_r.data();
  const uint64_t size = p.size;
  uint64_t pos = p.pos;
  for (size_t i = 0; i < n; ++i) {
    const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    const Float4 u = upsample(p.up, l, r);
    const float dl0 = delay_l[pos], dr0 = delay_r[pos];
    delay_l[pos] = u[0];
    delay_r[pos] = u[2];
    if (++pos == size) pos = 0;
    const float dl1 = delay_l[pos], dr1 = delay_r[pos];
    delay_l[pos] = u[1];
    delay_r[pos] = u[3];
    if (++pos == size) pos = 0;
    s.delayed[i] = Float4{dl0, dl1, dr0, dr1};
    // Lanes 0 and 1: max(|left|, |right|) of each sub-sample, as std::max.
    // The window holds exactly the n slots of both delay lines.
    const Float4 a = abs4(u);
    const Float4 b = __builtin_shufflevector(a, a, 2, 3, 0, 1);
    const Float4 m = a < b ? b : a;
    within &= m <= ceiling;  // NaN is not within
    s.magnitudes[2 * i] = m[0];
    s.magnitudes[2 * i + 1] = m[1];
  }
  p.pos = pos;
  return within[0] && within[1];
}

// The window's peak at each sub-sample of the run; returns whether any
// exceeds the ceiling.
bool measure_peaks(PeakLimiter& p, size_t n, LimiterScratch& s) {
  if (p.window_behind) {
    catch_up_window(p, 2 * n, [&s](size_t i) {
      const Float4 d = s.delayed[i / 2];
      return std::pair{d[i % 2], d[2 + i % 2]};
    });
  }
  p.peak_window.push_run(s.magnitudes.data(), s.peaks.data(), 2 * n);
  bool over = false;
  for (size_t j = 0; j < 2 * n; ++j) over |= s.peaks[j] > p.ceiling;
  return over;
}

// Whether a gain aiming at 1 stays exactly where it is.
bool gain_holds(const PeakLimiter& p) {
  return p.gain + (1.0f - p.gain) * (1.0f < p.gain ? p.attack : p.release) == p.gain;
}

// The gain for each sub-sample. With no peak over the ceiling every step aims
// at 1; where the gain holds there (at 1, or where it settled below) the
// recursion is skipped.
void follow_gain(PeakLimiter& p, bool over, size_t n, LimiterScratch& s) {
  if (!over && gain_holds(p)) {
    std::fill_n(s.gains.begin(), n, Float4{p.gain, p.gain, p.gain, p.gain});
    p.min_gain = std::min(p.min_gain, p.gain);
    return;
  }
  float gain = p.gain, min_gain = p.min_gain;
  for (size_t i = 0; i < n; ++i) {
    float g[2];
    for (int k = 0; k < 2; ++k) {
      const float peak = s.peaks[2 * i + k];
      const float target = peak > p.ceiling ? p.ceiling / peak : 1.0f;
      gain += (target - gain) * (target < gain ? p.attack : p.release);
      min_gain = std::min(min_gain, gain);
      g[k] = gain;
    }
    s.gains[i] = Float4{g[0], g[1], g[0], g[1]};
  }
  p.gain = gain;
  p.min_gain = min_gain;
}

// Up to kRunFrames frames in place, exactly as limit_frame() one after
// another. A state gone non-finite is prepared afresh; the frames after it
// must then run on the fresh state, so the run stops there. Returns the
// frames done.
size_t limit_run(PeakLimiter& p, float* left, float* right, size_t n) {
  LimiterScratch s;
  const bool within = delay_run(p, left, right, n, s);
  // With the whole window within the ceiling no peak can exceed it: the peak
  // window is not needed and falls behind.
  if (within && (p.window_behind || p.peak_window.extreme() <= p.ceiling) && gain_holds(p)) {
    p.peak_window.skip(2 * n);
    p.window_behind = true;
    follow_gain(p, false, n, s);
  } else {
    follow_gain(p, measure_peaks(p, n, s), n, s);
  }
  for (size_t i = 0; i < n; ++i) {
    const auto [yl, yr] = downsample(p.down, s.delayed[i] * s.gains[i]);
    if (!std::isfinite(yl) || !std::isfinite(yr) || !std::isfinite(s.gains[i][1])) {
      p.prepare(p.rate2);
      p.clear_filters();
      left[i] = right[i] = 0.0f;
      return i + 1;
    }
    left[i] = yl;
    right[i] = yr;
  }
  return n;
}

}  // namespace

void PeakLimiter::process_block(float* left, float* right, size_t n) {
  for (size_t done = 0; done < n;)
    done += limit_run(*this, left + done, right + done, std::min(kRunFrames, n - done));
}

}  // namespace ondara
