/*
 * Measures a stereo stream in two rhythms. Pushed frames are summed by accumulate_run, and
 * end_block turns each finished block into ring entries for level, vocal level and onset. update
 * closes a longer window: it transforms the collected mid signal, refreshes the statistics, folds
 * the window's sums into the running totals and rewrites the record and its summary. Block and
 * window sums are kept apart because they are cleared at different times. create sizes the
 * buffers, prepare derives what depends on the rate, and reset empties the history.
 */
#include "audio/analysis/track_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "audio/analysis/track_analyzer_push.h"
#include "util/vector_types.h"

namespace ondara {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::array<float, kAuxBands> kAuxCentres = {1000.0f, 1600.0f, 2500.0f, 3500.0f, 4500.0f};
constexpr double kPowerScale = 1.0 / 16777216.0;  // 2^-24
// Σ log10(c) over the named bands, and 7·Σx² − (Σx)².
constexpr double kSumLogCentres = 20.217918021693226;
// Both constants follow from kNamedBandCentres and its length, so changing a centre means working
// them out again, or the tilt will be off.
constexpr double kTiltDenominator = 33.410439776469104;

// Dividing by n and not n - 1 makes the window one period of a repeating cosine: for n 4 the
// weights are 0, 0.5, 1, 0.5.
std::vector<float> periodic_hann(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                   static_cast<double>(n)));
  }
  return w;
}

// Butterworth section (Q = 1/√2), high-pass or low-pass.
VocalBiquad butterworth(double f0, double rate, bool highpass) {
  const double w0 = 2.0 * std::numbers::pi * f0 / rate;
  const double alpha = std::sin(w0) / std::numbers::sqrt2;
  const double c = std::cos(w0);
  VocalBiquad q;
  if (highpass) {
    q.b0 = q.b2 = (1.0 + c) / 2.0 / (1.0 + alpha);
    q.b1 = -(1.0 + c) / (1.0 + alpha);
  } else {
    q.b0 = q.b2 = (1.0 - c) / 2.0 / (1.0 + alpha);
    q.b1 = (1.0 - c) / (1.0 + alpha);
  }
  q.a1 = -2.0 * c / (1.0 + alpha);
  q.a2 = (1.0 - alpha) / (1.0 + alpha);
  return q;
}

// First band whose sixth-octave neighbourhood holds f.
template <size_t N>
uint8_t band_around(const std::array<float, N>& centres, float f) {
  // The range is half open: 1000 Hz covers about 891 up to 1122 Hz. Nominal centres are not evenly
  // spaced, so ranges can overlap, where the lower band wins (1120 Hz goes to 1000, not 1250), or
  // leave a gap, as at 1410 Hz, which gets kNoBand.
  const double lo = std::pow(2.0, -1.0 / 6.0), hi = std::pow(2.0, 1.0 / 6.0);
  for (size_t i = 0; i < N; ++i) {
    if (centres[i] * lo <= f && f < centres[i] * hi) return static_cast<uint8_t>(i);
  }
  return kNoBand;
}

uint8_t nearest_named_band(float f) {
  size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < kNamedBands; ++j) {
    const double d = std::abs(std::log2(static_cast<double>(f) / kNamedBandCentres[j]));
    if (d < best_distance) {
      best_distance = d;
      best = j;
    }
  }
  return best_distance < 0.66 ? static_cast<uint8_t>(best) : kNoBand;
}

// Clears a filter memory that has decayed to almost nothing, before it reaches denormal numbers,
// which many processors handle slowly.
void flush_tiny(VocalBiquad& q) {
  if (std::abs(q.x1) + std::abs(q.x2) + std::abs(q.y1) + std::abs(q.y2) < 1e-30) {
    q.x1 = q.x2 = q.y1 = q.y2 = 0.0;
  }
}

// Adds bin powers to their bands in bin order. The band being summed is held
// in a register while consecutive bins share it (a sum through memory would
// wait on its own store every bin); the result is the same.
template <size_t N>
struct BandSum {
  std::array<double, N>& sums;
  uint8_t band = kNoBand;
  double running = 0.0;

  // A change of band stores the old sum and loads the new band's, so a band that returns later
  // carries on from where it stopped. kNoBand bins are dropped.
  void add(uint8_t b, double p) {
    if (b != band) {
      finish();
      band = b;
      if (b != kNoBand) running = sums[b];
    }
    if (b != kNoBand) running += p;
  }
  // Must run after the last bin, or the band still held in running is lost. Running it twice
  // stores the same value again.
  void finish() {
    if (band != kNoBand) sums[band] = running;
  }
};

// The floor keeps the logarithm finite for zero power: 1e-20 gives -200 dB.
float to_db10(double power, double floor) {
  return static_cast<float>(10.0 * std::log10(std::max(power, floor)));
}

// Band levels relative to the loudest band, floored.
template <size_t N>
void relative_levels(const std::array<double, N>& avg, float floor_db, std::array<float, N>& out) {
  float loudest = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < N; ++i) {
    out[i] = to_db10(avg[i], 1e-20);
    loudest = std::max(loudest, out[i]);
  }
  for (float& v : out) v = std::max(v - loudest, floor_db);
}

}  // namespace

TrackAnalyzer TrackAnalyzer::create() {
  TrackAnalyzer a;
  a.fft_window = Fft::get(kAnalysisWindow);
  a.fft_block = Fft::get(kAnalysisBlock);
  a.hann_window = periodic_hann(kAnalysisWindow);
  a.hann_block = periodic_hann(kAnalysisBlock);
  a.mid.assign(kAnalysisWindow, 0.0f);
  a.onsets.assign(kOnsetStorage, 0.0f);
  a.level_history.reserve(kLevelHistory);
  a.fft_in.assign(kAnalysisWindow, 0.0f);
  a.fft_out.assign(kAnalysisWindow / 2 + 1, {});
  // Used for copies of both level_history and the block levels, so kLevelHistory must not be
  // smaller than kBlockHistory.
  a.select_scratch.assign(kLevelHistory, 0.0f);
  a.series.assign(kOnsetStorage, 0.0f);
  a.series_b.assign(kOnsetStorage, 0.0f);
  a.record.summary.reserve(kSummaryReserve);
  // prepare may change the onset ring's length without touching its index; the reset after it
  // starts the ring afresh under the new length.
  a.prepare();
  a.reset();
  return a;
}

// Rebuilds the filters, the maps from bin to band and the onset ring's length from the current
// rate, and has to run again when that changes.
void TrackAnalyzer::prepare() {
  const double r = std::max(rate, 1.0f);
  highpass = butterworth(300.0, r, true);
  lowpass = butterworth(3000.0, r, false);
  third_map.fill(kNoBand);
  named_map.fill(kNoBand);
  aux_map.fill(kNoBand);
  // Bin 0 and the last bin stay at kNoBand, matching the range that update_bands sums.
  for (size_t k = 1; k < kAnalysisWindow / 2; ++k) {
    const float f = static_cast<float>(k) * rate / static_cast<float>(kAnalysisWindow);
    third_map[k] = band_around(kThirdOctaveCentres, f);
    named_map[k] = nearest_named_band(f);
    aux_map[k] = band_around(kAuxCentres, f);
  }
  // Six seconds is what estimate_tempo asks for. At 93.75 blocks per second that is 562 blocks,
  // raised to 1024, so the ring then spans about 10.9 seconds.
  const auto six_seconds = static_cast<size_t>(std::floor(6.0f * block_rate(rate)));
  onset_capacity = std::clamp<size_t>(six_seconds, 1024, kOnsetStorage);
}

// Forgets the audio but keeps the buffers, filter coefficients and band maps. The old record's
// contents stay in place; clearing has_record marks them as not current.
void TrackAnalyzer::reset() {
  level_history.clear();
  block_full = onset_full = false;
  third_raw.fill(0.0);
  window = total = StereoSums{};
  mid_fill = 0;
  third_avg.fill(0.0);
  named_avg.fill(0.0);
  aux_avg.fill(0.0);
  block_energy = block_vocal = 0.0;
  block_frames = 0;
  std::fill(onsets.begin(), onsets.end(), 0.0f);
  onset_index = 0;
  onset_count = 0.0;
  highpass.x1 = highpass.x2 = highpass.y1 = highpass.y2 = 0.0;
  lowpass.x1 = lowpass.x2 = lowpass.y1 = lowpass.y2 = 0.0;
  block_level_db.fill(0.0f);
  block_mean_square.fill(0.0f);
  block_vocal_rms.fill(0.0f);
  block_index = 0;
  spectral_updates = 0;
  // Starting from 0 dB, a first block at or below full scale is not a rise and makes no onset.
  previous_block_db = 0.0f;
  // Empty slots must be NaN and not 0, which shape_statistics would count as measurements.
  centroid_ring.fill(kNaN);
  flux_ring.fill(kNaN);
  shape_index = 0;
  relative_valid = false;
  previous_relative.fill(0.0f);
  stats = HistoryStatistics{};
  has_record = false;
}

void TrackAnalyzer::push(float left, float right) { push_frames(&left, &right, 1); }

void TrackAnalyzer::push_frames(const float* left, const float* right, size_t n) {
  NoCompanion none;
  push_frames_with(left, right, n, none);
}

namespace {

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Non-finite lanes (exponent all ones) become 0, larger ones than the bound
// the bound.
Float4 analysable(Float4 x) {
  // With the sign bit cleared, finite values compare below 0x7f800000 as integers. The lane mask
  // is all ones or all zeros, so the bitwise and keeps a value or turns it into 0. One NaN let
  // through would stay in the running sums until a reset.
  const Int4 bits = reinterpret_cast<Int4>(x);
  const Int4 finite = (bits & 0x7fffffff) < 0x7f800000;
  x = reinterpret_cast<Float4>(bits & finite);
  x = x > kLoudestAnalysedSample ? Float4{} + kLoudestAnalysedSample : x;
  return x < -kLoudestAnalysedSample ? Float4{} - kLoudestAnalysedSample : x;
}

// Must agree with the vector form, because the last frames of a run come through here.
float analysable(float x) {
  return std::isfinite(x) ? std::clamp(x, -kLoudestAnalysedSample, kLoudestAnalysedSample) : 0.0f;
}

// Adds frame 0, 1, 2, 3 of the lane pair (a, b) to `sum` in that order, each
// product widened to double exactly as one frame at a time would.
void add_pairs_in_order(Double2& sum, Float4 a, Float4 b) {
  // lo becomes a0 b0 a1 b1 and hi becomes a2 b2 a3 b3, so each addition takes one frame.
  // Floating-point sums depend on order; keeping it means that the totals do not depend on how the
  // audio was cut into runs.
  const Float4 lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Float4 hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  sum += widen_low(lo);
  sum += widen_low(__builtin_shufflevector(lo, lo, 2, 3, 2, 3));
  sum += widen_low(hi);
  sum += widen_low(__builtin_shufflevector(hi, hi, 2, 3, 2, 3));
}

}  // namespace

// Adds a run of frames to the window and block sums and hands the mid signal back in run_mid.
// block_frames is not touched and end_block is not called, so the caller must stop a run at a
// block boundary, or the energy of two blocks would mix.
void TrackAnalyzer::accumulate_run(const float* left, const float* right, size_t run,
                                   float* run_mid) {
  // The six double sums travel in pairs, each lane summed in frame order
  // exactly as on its own; four frames' products are formed side by side.
  Double2 ll_rr = {window.ll, window.rr}, lr_mm = {window.lr, window.mm};
  // The mid energy is summed twice, because window.mm is cleared by update and block_energy by
  // end_block.
  Double2 ss_energy = {window.ss, block_energy};
  // With finite samples no |mid| is NaN, so the largest is the same in any
  // order.
  Float4 peak4 = {window.peak, window.peak, window.peak, window.peak};
  size_t i = 0;
  for (; i + 4 <= run; i += 4) {
    const Float4 l = analysable(load4(left + i));
    const Float4 r = analysable(load4(right + i));
    const Float4 m = (l + r) * 0.5f;
    const Float4 s = (l - r) * 0.5f;
    const Float4 mm = m * m;
    add_pairs_in_order(ll_rr, l * l, r * r);
    add_pairs_in_order(lr_mm, l * r, mm);
    add_pairs_in_order(ss_energy, s * s, mm);
    // Clearing the sign bit gives the absolute value.
    const Float4 magnitude = reinterpret_cast<Float4>(reinterpret_cast<Int4>(m) & 0x7fffffff);
    peak4 = peak4 < magnitude ? magnitude : peak4;
    std::memcpy(run_mid + i, &m, sizeof m);
  }
  float peak = std::max({peak4[0], peak4[1], peak4[2], peak4[3]});
  for (; i < run; ++i) {
    const float l = analysable(left[i]);
    const float r = analysable(right[i]);
    const float m = (l + r) * 0.5f;
    const float s = (l - r) * 0.5f;
    // Multiplied as floats and widened afterwards, as in the vector loop, so both round alike.
    const auto mm = static_cast<double>(m * m);
    ll_rr += Double2{static_cast<double>(l * l), static_cast<double>(r * r)};
    lr_mm += Double2{static_cast<double>(l * r), mm};
    ss_energy += Double2{static_cast<double>(s * s), mm};
    peak = std::max(peak, std::abs(m));
    run_mid[i] = m;
  }
  // mid takes the first kAnalysisWindow frames since the last update; with room for 100 and a run
  // of 256, 100 are copied. The rest still count in the sums but not in the spectrum.
  const size_t kept = std::min(run, kAnalysisWindow - std::min(mid_fill, kAnalysisWindow));
  std::copy(run_mid, run_mid + kept, mid.begin() + static_cast<std::ptrdiff_t>(mid_fill));
  mid_fill += kept;
  window.ll = ll_rr[0];
  window.rr = ll_rr[1];
  window.lr = lr_mm[0];
  window.mm = lr_mm[1];
  window.ss = ss_energy[0];
  window.peak = peak;
  block_energy = ss_energy[1];
  window.frames += run;
}

void push_captured_block(TrackAnalyzer& analyzer, const SampleRing& left, const SampleRing& right,
                         bool stereo, size_t n) {
  NoCompanion none;
  push_captured_block_with(analyzer, left, right, stereo, n, none);
}

// Expects exactly kAnalysisBlock frames in the sums, since it divides by that number and not by a
// count.
void TrackAnalyzer::end_block() {
  const double ms = block_energy / static_cast<double>(kAnalysisBlock);
  block_mean_square[block_index] = static_cast<float>(ms);
  block_vocal_rms[block_index] =
      static_cast<float>(std::sqrt(block_vocal / static_cast<double>(kAnalysisBlock)));
  block_level_db[block_index] = to_db10(ms, 1e-14);
  // Advances after the three rings are written, so one index names the same block in each.
  // Returning to 0 means that every slot has been filled once.
  block_index = (block_index + 1) % kBlockHistory;
  if (block_index == 0) block_full = true;
  block_vocal = 0.0;
  flush_tiny(highpass);
  flush_tiny(lowpass);

  const auto level = static_cast<float>(20.0 * std::log10(std::max(std::sqrt(ms), 1e-7)));
  // Only a rise in level is an onset: from -40 to -34 dB stores 6, a fall stores 0. Rises above 3
  // dB also feed the count behind onset_rate.
  const float onset = std::max(level - previous_block_db, 0.0f);
  onsets[onset_index] = onset;
  // Wraps at onset_capacity and not at the size of the storage, as estimate_tempo does when it
  // unrolls the ring.
  onset_index = (onset_index + 1) % onset_capacity;
  if (onset_index == 0) onset_full = true;
  if (onset > 3.0f) onset_count += 1.0;
  previous_block_db = level;
  block_energy = 0.0;
  block_frames = 0;
}

void TrackAnalyzer::update_bands() {
  // With less than half a window collected, the averages and third_raw keep their earlier values.
  if (mid_fill < kAnalysisWindow / 2) return;
  for (size_t n = 0; n < kAnalysisWindow; ++n) {
    // A part-filled window is padded with zeros; mid may still hold old samples beyond mid_fill.
    fft_in[n] = n < mid_fill ? mid[n] * hann_window[n] : 0.0f;
  }
  fft_window->forward_real(fft_in.data(), fft_out.data());
  std::array<double, kThirdOctaveBands> third{};
  std::array<double, kNamedBands> named{};
  std::array<double, kAuxBands> aux{};
  BandSum<kThirdOctaveBands> third_sum{third};
  BandSum<kNamedBands> named_sum{named};
  BandSum<kAuxBands> aux_sum{aux};
  for (size_t k = 1; k < kAnalysisWindow / 2; ++k) {
    const float re = fft_out[k].real(), im = fft_out[k].imag();
    const double p = static_cast<double>(re * re + im * im) * kPowerScale;
    third_sum.add(third_map[k], p);
    named_sum.add(named_map[k], p);
    aux_sum.add(aux_map[k], p);
  }
  third_sum.finish();
  named_sum.finish();
  aux_sum.finish();
  // The first spectrum is taken whole, so the average does not have to climb from zero. Later ones
  // count for 12 percent: an average of 1 meeting a power of 2 becomes 1.12.
  const double alpha = spectral_updates == 0 ? 1.0 : 0.12;
  const auto smooth = [alpha](auto& avg, const auto& power) {
    for (size_t i = 0; i < avg.size(); ++i) avg[i] = alpha * power[i] + (1.0 - alpha) * avg[i];
  };
  smooth(third_avg, third);
  smooth(named_avg, named);
  smooth(aux_avg, aux);
  ++spectral_updates;
  // update_shape_memory compares single windows, so it needs the powers before smoothing.
  third_raw = third;
}

void TrackAnalyzer::update_shape_memory(float window_level) {
  const size_t k = shape_index;
  // The slot is claimed and marked empty first, so the early returns leave a gap and not an old
  // value.
  centroid_ring[k] = flux_ring[k] = kNaN;
  shape_index = (shape_index + 1) % kShapeHistory;
  if (window_level <= -60.0f) {
    // After a gap the next window has no direct predecessor, so it gets a centroid but no flux.
    relative_valid = false;
    return;
  }
  double sum = 0.0, weighted = 0.0;
  // Bands 7 to 26 are the twenty centres from 100 to 8000 Hz.
  for (size_t i = 7; i <= 26; ++i) {
    sum += third_raw[i];
    weighted += kThirdOctaveCentres[i] * third_raw[i];
  }
  if (sum <= 1e-20) {
    relative_valid = false;
    return;
  }
  std::array<float, kThirdOctaveBands> relative{};
  for (size_t i = 7; i <= 26; ++i) {
    // Dividing by the sum leaves the shape without the loudness, so a plain volume change gives no
    // flux. The -40 dB floor stops nearly empty bands from dominating.
    relative[i] = std::max(to_db10(third_raw[i] / sum, 1e-20), -40.0f);
  }
  centroid_ring[k] = static_cast<float>(std::log2(weighted / sum));
  if (relative_valid) {
    float flux = 0.0f;
    for (size_t i = 7; i <= 26; ++i) flux += std::abs(relative[i] - previous_relative[i]);
    // The mean change per band in dB: half the bands up 2 and half down 2 gives 2.
    flux_ring[k] = flux / 20.0f;
  }
  previous_relative = relative;
  relative_valid = true;
}

// The order matters: the bands supply third_raw to the shape memory, that fills the rings the
// statistics read, and the totals must include this window before the measures are taken.
void TrackAnalyzer::update() {
  update_bands();
  const double window_rms =
      std::sqrt(window.mm / static_cast<double>(std::max<uint64_t>(window.frames, 1)));
  const auto window_level = static_cast<float>(20.0 * std::log10(std::max(window_rms, 1e-10)));
  // Windows at or below -70 dB stay out, so silence does not stretch the dynamic range.
  if (window_level > -70.0f) {
    // Dropping the oldest entry first keeps the vector within its reserved capacity.
    if (level_history.size() == kLevelHistory) level_history.erase(level_history.begin());
    level_history.push_back(window_level);
  }
  update_shape_memory(window_level);
  stats = history_statistics(*this);

  total.ll += window.ll;
  total.rr += window.rr;
  total.lr += window.lr;
  total.mm += window.mm;
  total.ss += window.ss;
  total.frames += window.frames;
  total.peak = std::max(total.peak, window.peak);
  // Cleared after folding, so no frame is counted twice, and mid starts collecting again from its
  // beginning.
  window = StereoSums{};
  mid_fill = 0;

  fill_measures(record);
  write_summary(record);
  has_record = true;
}

// Fills everything in the record but the summary. It reads totals, averages and stats as update
// left them, and later measures build on earlier ones here.
void TrackAnalyzer::fill_measures(TrackAnalysis& r) {
  r.seconds = static_cast<float>(total.frames) / std::max(rate, 1.0f);
  relative_levels(named_avg, -60.0f, r.band_db);
  relative_levels(third_avg, -80.0f, r.spectrum_db);

  double weight_sum = 0.0, centre_sum = 0.0, x_bd = 0.0, bd_sum = 0.0;
  for (size_t j = 0; j < kNamedBands; ++j) {
    // Levels go back to power for the weighting. They are relative to the loudest band, but that
    // common factor cancels in the ratio.
    const double power = std::pow(10.0, r.band_db[j] / 10.0);
    weight_sum += power;
    centre_sum += kNamedBandCentres[j] * power;
    x_bd += std::log10(static_cast<double>(kNamedBandCentres[j])) * r.band_db[j];
    bd_sum += r.band_db[j];
  }
  r.centroid_hz = weight_sum > 0.0 ? static_cast<float>(centre_sum / weight_sum) : 0.0f;
  // The least-squares slope of band level against log10 of frequency; levels that fall 3 dB per
  // decade give -3.
  r.tilt_db_per_decade = static_cast<float>(
      (static_cast<double>(kNamedBands) * x_bd - kSumLogCentres * bd_sum) / kTiltDenominator);

  const double frames = static_cast<double>(std::max<uint64_t>(total.frames, 1));
  const double rms = std::max(std::sqrt(total.mm / frames), 1e-10);
  r.level_dbfs = static_cast<float>(20.0 * std::log10(rms));
  // Peak over RMS: a peak of 0.5 with an RMS of 0.125 is a factor of 4, about 12 dB.
  r.crest_db =
      static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(total.peak), 1e-10) / rms));

  r.dynamic_range_db = 0.0f;
  const size_t count = level_history.size();
  if (count > 3) {
    // Selection on a copy gives the values a full sort would.
    float* work = select_scratch.data();
    std::copy(level_history.begin(), level_history.end(), work);
    // Takes the spread between a high and a low rank: of 50 levels, ranks 47 and 5. The upper
    // index is kept inside the array.
    const size_t hi =
        std::min(static_cast<size_t>(std::floor(0.95f * static_cast<float>(count))), count - 1);
    const auto lo = static_cast<size_t>(std::floor(0.1f * static_cast<float>(count)));
    std::nth_element(work, work + hi, work + count);
    const float high = work[hi];
    // After the first selection the entries below hi are no larger than work[hi], and lo is
    // smaller than hi, so searching that part is enough.
    std::nth_element(work, work + lo, work + hi);
    r.dynamic_range_db = high - work[lo];
  }

  // A silent channel brings this to zero, and the correlation is then 1, as for mono.
  const double root = std::sqrt(total.ll * total.rr);
  // Rounding can carry the ratio a hair past its range.
  r.stereo_correlation =
      root > 1e-12 ? std::clamp(static_cast<float>(total.lr / root), -1.0f, 1.0f) : 1.0f;
  // Side over mid: identical channels have no side and give 0, unrelated ones of equal level about
  // 1.
  r.stereo_width = total.mm > 1e-12 ? static_cast<float>(std::sqrt(total.ss / total.mm)) : 0.0f;
  double aux_sum = 0.0, aux_weighted = 0.0;
  for (size_t a = 0; a < kAuxBands; ++a) {
    aux_sum += aux_avg[a];
    aux_weighted += kAuxCentres[a] * aux_avg[a];
  }
  r.vocal_center_hz = aux_sum > 1e-20 ? static_cast<float>(aux_weighted / aux_sum) : 0.0f;
  // The same energies as the width, inverted and in dB: a width of 0.5 gives about 6 dB. Without
  // side energy it is set to 20.
  r.vocal_presence_db =
      total.ss > 1e-12 ? static_cast<float>(10.0 * std::log10(total.mm / total.ss)) : 20.0f;

  // This overwrites the series buffer, which is free again because history_statistics has already
  // returned.
  const TempoEstimate tempo = estimate_tempo(*this);
  r.tempo_bpm = tempo.bpm;
  r.tempo_confidence = tempo.confidence;
  r.onset_rate = onset_rate(onset_count, r.seconds);
  // Level, onset rate and centroid must already be set for this record, or the score would use the
  // previous ones.
  r.energy = energy_score(r.level_dbfs, r.onset_rate, r.centroid_hz);
  const ContentClass content = classify_content(stats);
  r.content = content.name;
  r.content_confidence = content.confidence;
  r.voice_confidence = content.voice_confidence;
  r.recent_level_dbfs = stats.recent_level;
  r.low_energy_ratio = stats.low_energy_ratio;
  r.syllabic_modulation = stats.syllabic_modulation;
  r.syllabic_share = stats.syllabic_share;
  r.beat_steadiness = stats.beat_steadiness;
  r.spectral_flux = stats.spectral_flux;
  r.centroid_variation = stats.centroid_variation;
}

}  // namespace ondara
