/*
 * Derives loudness, rhythm and content measures from the block rings that an analyzer has filled.
 * history_statistics unrolls the level ring into time order and gathers the statistics that
 * classify_content later turns into a class and two confidences. estimate_tempo does the same
 * unrolling for the onset ring and searches it for the strongest beat lag. Both work in the
 * analyzer's scratch buffers, so calls on one analyzer must not overlap. Block rate ties blocks to
 * seconds and beats throughout.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/analysis/lagged_products.h"
#include "audio/analysis/track_analyzer.h"

namespace ondara {
namespace {

// Rises linearly from 0 at a to 1 at c and is flat outside, so ramp(-19, -32, -6) is 13/26 = 0.5.
// The two ends must differ, or the division has no meaning.
float ramp(float x, float a, float c) { return std::clamp((x - a) / (c - a), 0.0f, 1.0f); }

// Beat lags in blocks: 180 down to 60 beats per minute, at most half the
// history.
struct LagRange {
  size_t min = 0, max = 0;
};
// At 93.75 blocks per second the lags run from floor(31.25) = 31 to floor(93.75) = 93. The n / 2
// cap keeps each lag below n, as for_each_lagged_product demands, and can leave max at or below
// min for a short series; callers test for that before searching.
LagRange beat_lags(float b, size_t n) {
  LagRange r;
  r.min = static_cast<size_t>(std::floor(60.0f * b / 180.0f));
  if (r.min < 3) r.min = 2;
  r.max = std::min(static_cast<size_t>(std::floor(60.0f * b / 60.0f)), n / 2);
  return r;
}

// The n newest entries of a ring of `capacity`, oldest first, into `out`.
void chronological(const float* ring, size_t capacity, size_t index, bool full, size_t n,
                   float* out) {
  // In a full ring the next slot to be written is the oldest. With capacity 8, index 3 and n 8,
  // slots 3 to 7 are copied first and then 0 to 2; before the ring fills, the data starts at slot
  // 0 and the second copy is empty.
  const size_t oldest = full ? index : 0;
  const size_t to_end = std::min(n, capacity - oldest);
  std::copy(ring + oldest, ring + oldest + to_end, out);
  std::copy(ring, ring + (n - to_end), out + to_end);
}

// Measures how deeply the vocal-band level swings at 2 to 8 Hz, relative to its mean. The level
// series is centred, windowed, padded with zeros to the block transform's length and transformed.
// A mean near zero returns early and leaves both statistics at their defaults, since the depth is
// divided by it.
void syllabic_modulation(TrackAnalyzer& a, size_t n, float b, HistoryStatistics& st) {
  float* vocal = a.series.data();
  chronological(a.block_vocal_rms.data(), kBlockHistory, a.block_index, a.block_full, n, vocal);
  float sum = 0.0f;
  for (size_t l = 0; l < n; ++l) sum += vocal[l];
  const float mu = sum / static_cast<float>(n);
  if (mu <= 1e-6f) return;
  float* in = a.fft_in.data();
  double w2 = 0.0;
  for (size_t l = 0; l < kAnalysisBlock; ++l) {
    if (l < n) {
      // The Hann table is stretched over the n filled entries, so the taper reaches its low ends
      // where the data ends and not where the padding does.
      const float w = a.hann_block[l * kAnalysisBlock / n];
      in[l] = (vocal[l] - mu) * w;
      w2 += static_cast<double>(w) * w;
    } else {
      in[l] = 0.0f;
    }
  }
  a.fft_block->forward_real(in, a.fft_out.data());
  double all = 0.0, syllabic = 0.0;
  // Bin 0 is left out because the mean has been removed; bin k stands for k · b / kAnalysisBlock
  // Hz.
  for (size_t k = 1; k <= 255; ++k) {
    const float f = static_cast<float>(k) * b / static_cast<float>(kAnalysisBlock);
    if (f < 0.5f || f > 20.0f) continue;
    const double p = std::norm(a.fft_out[k]);
    all += p;
    if (f >= 2.0f && f <= 8.0f) syllabic += p;
  }
  // Doubling accounts for the mirrored half of the spectrum, and dividing by length times window
  // energy gives the mean square of the swing. A 4 Hz swing of half the mean therefore reads about
  // 0.5 / √2 = 0.35.
  st.syllabic_modulation =
      w2 > 0.0 ? static_cast<float>(std::sqrt(2.0 * syllabic / (512.0 * w2)) / mu) : 0.0f;
  st.syllabic_share = all > 0.0 ? static_cast<float>(syllabic / all) : 0.0f;
}

// Peak normalised autocorrelation of the block-level onset envelope at beat
// lags. `levels` holds the n block levels, oldest first.
float beat_steadiness(const float* levels, size_t n, float p95, float b, float* o, float* raw) {
  // Levels are raised to 40 dB below the loud blocks before differencing, so a rise out of near
  // silence cannot outweigh the real beats.
  const float floor_db = p95 - 40.0f;
  raw[0] = 0.0f;
  for (size_t j = 1; j < n; ++j) {
    raw[j] = std::max(std::max(levels[j], floor_db) - std::max(levels[j - 1], floor_db), 0.0f);
  }
  // The end points have one neighbour and are copied unsmoothed. n must be at least 1 here;
  // history_statistics guarantees 16.
  o[0] = raw[0];
  o[n - 1] = raw[n - 1];
  for (size_t j = 1; j + 1 < n; ++j) o[j] = 0.25f * raw[j - 1] + 0.5f * raw[j] + 0.25f * raw[j + 1];
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) sum += o[j];
  const float mean = sum / static_cast<float>(n);
  double energy = 0.0;
  for (size_t j = 0; j < n; ++j) {
    o[j] -= mean;
    energy += static_cast<double>(o[j]) * o[j];
  }
  const LagRange lags = beat_lags(b, n);
  if (lags.max <= lags.min || energy <= 1e-9) return 0.0f;
  double best = 0.0;
  for_each_lagged_product(o, n, lags.min, lags.max, [&](size_t lag, double product) {
    // A longer lag sums fewer products, so the ratio is scaled up to match: with n 400 and lag 100
    // by 4/3. That can carry it past 1, hence the clamp on return; starting best at 0 drops
    // negative correlations.
    const double r = product / energy * static_cast<double>(n) / static_cast<double>(n - lag);
    best = std::max(best, r);
  });
  return std::clamp(static_cast<float>(best), 0.0f, 1.0f);
}

// Mean of the filled slots and the population deviation of another ring's.
void shape_statistics(const TrackAnalyzer& a, HistoryStatistics& st) {
  double flux = 0.0;
  size_t flux_count = 0;
  double c1 = 0.0, c2 = 0.0;
  size_t centroid_count = 0;
  for (size_t i = 0; i < kShapeHistory; ++i) {
    // NaN marks a slot without a measurement, so averages run over real entries and not over gaps.
    if (!std::isnan(a.flux_ring[i])) {
      flux += a.flux_ring[i];
      ++flux_count;
    }
    if (!std::isnan(a.centroid_ring[i])) {
      c1 += a.centroid_ring[i];
      c2 += static_cast<double>(a.centroid_ring[i]) * a.centroid_ring[i];
      ++centroid_count;
    }
  }
  st.spectral_flux = flux_count ? static_cast<float>(flux / static_cast<double>(flux_count)) : 0.0f;
  if (centroid_count >= 2) {
    const double m1 = c1 / static_cast<double>(centroid_count);
    const double m2 = c2 / static_cast<double>(centroid_count);
    // Rounding can make the variance of near-equal values slightly negative, which the square root
    // must not see. The ring holds log2 of hertz, so the result is in octaves.
    st.centroid_variation = static_cast<float>(std::sqrt(std::max(m2 - m1 * m1, 0.0)));
  }
}

}  // namespace

float block_rate(float rate) { return rate / static_cast<float>(kAnalysisBlock); }

HistoryStatistics history_statistics(TrackAnalyzer& a) {
  HistoryStatistics st;
  const float b = block_rate(a.rate);
  const size_t n = a.block_full ? kBlockHistory : a.block_index;
  st.history_seconds = static_cast<float>(n) / b;
  st.history_fill = static_cast<float>(n) / static_cast<float>(kBlockHistory);
  // Below 16 blocks the remaining statistics keep their defaults; length and fill are already set.
  if (n < 16) return st;

  float* levels = a.series_b.data();
  chronological(a.block_level_db.data(), kBlockHistory, a.block_index, a.block_full, n, levels);
  double ms_sum = 0.0;
  // A sum needs no time order, and the filled slots are 0 to n - 1 whether or not the ring has
  // wrapped.
  for (size_t l = 0; l < n; ++l) ms_sum += a.block_mean_square[l];
  st.recent_level =
      static_cast<float>(10.0 * std::log10(std::max(ms_sum / static_cast<double>(n), 1e-12)));

  float* work = a.select_scratch.data();
  std::copy(levels, levels + n, work);
  // nth_element reorders its input, so it works on a copy and leaves levels in time order for the
  // beat search. With n 16 the index is floor(14.25) = 14.
  const auto p = static_cast<size_t>(std::floor(static_cast<float>(n - 1) * 0.95f));
  std::nth_element(work, work + p, work + n);
  const float p95 = work[p];
  size_t quiet = 0;
  for (size_t l = 0; l < n; ++l) quiet += levels[l] < p95 - 25.0f ? 1 : 0;
  st.low_energy_ratio = static_cast<float>(quiet) / static_cast<float>(n);

  syllabic_modulation(a, n, b, st);
  // By now p95 is taken out of work and the vocal series is finished with, so both buffers can be
  // reused; levels sits in a third one and survives.
  st.beat_steadiness = beat_steadiness(levels, n, p95, b, a.series.data(), work);
  shape_statistics(a, st);
  return st;
}

// Picks the lag with the best weighted autocorrelation. The series is centred in place, so the
// caller's data is changed.
TempoEstimate estimate_tempo(float* x, size_t count, float b) {
  TempoEstimate t;
  float sum = 0.0f;
  for (size_t j = 0; j < count; ++j) sum += x[j];
  const float mean = count ? sum / static_cast<float>(count) : 0.0f;
  for (size_t j = 0; j < count; ++j) x[j] -= mean;
  const LagRange lags = beat_lags(b, count);
  if (lags.max <= lags.min) return t;
  constexpr float kLog2Of120 = 6.9068904f;
  float best_score = -std::numeric_limits<float>::max();
  size_t best_lag = 0;
  double ac_sum = 0.0;
  size_t tried = 0;
  for_each_lagged_product(x, count, lags.min, lags.max, [&](size_t lag, double product) {
    const auto ac = static_cast<float>(product / static_cast<double>(count - lag));
    const float beats = 60.0f * b / static_cast<float>(lag);
    // Favours tempi near 120, to settle between a beat and its double or half: 120 weighs 1, 90
    // about 0.85 and 60 weighs 0.65.
    const float weight = 1.0f - 0.35f * std::min(std::abs(std::log2(beats) - kLog2Of120), 1.0f);
    const float score = ac * weight;
    // The strict comparison keeps the shorter lag, the faster tempo, on a tie.
    if (score > best_score) {
      best_score = score;
      best_lag = lag;
    }
    ac_sum += ac;
    ++tried;
  });
  if (best_lag == 0 || tried == 0) return t;
  const double mean_ac = std::abs(ac_sum / static_cast<double>(tried));
  if (mean_ac <= 1e-9) return t;
  // Confidence is how far the best score stands above the mean correlation: 2.5 times the mean
  // gives 0.5. A tempo is reported above 0.15, a ratio of 1.45. At 93.75 blocks per second a lag
  // of 47 gives 119.7, rounded to 120.
  t.confidence =
      std::min(std::max(static_cast<float>((best_score / mean_ac - 1.0) / 3.0), 0.0f), 1.0f);
  if (t.confidence > 0.15f) t.bpm = std::round(60.0f * b / static_cast<float>(best_lag));
  return t;
}

TempoEstimate estimate_tempo(TrackAnalyzer& a) {
  const float b = block_rate(a.rate);
  const auto needed = static_cast<size_t>(std::floor(6.0f * b));
  const size_t n = a.onset_full ? a.onset_capacity : a.onset_index;
  // Under six seconds of onsets no tempo is tried; the zero test covers a rate so low that needed
  // is 0.
  if (n < needed || n == 0) return {};
  float* x = a.series.data();
  chronological(a.onsets.data(), a.onset_capacity, a.onset_index, a.onset_full, n, x);
  return estimate_tempo(x, n, b);
}

float onset_rate(double onset_count, float seconds) {
  return std::min(static_cast<float>(onset_count / std::max(seconds, 0.001f)), 30.0f);
}

// The weights add up to 1. A level of -19 dBFS, 3 onsets per second and a 1900 Hz centroid each
// reach half their ramp, which scores 0.5.
float energy_score(float level_dbfs, float onsets_per_second, float centroid_hz) {
  return std::clamp(0.4f * ramp(level_dbfs, -32.0f, -6.0f) +
                        0.35f * ramp(onsets_per_second, 0.0f, 6.0f) +
                        0.25f * ramp(centroid_hz, 300.0f, 3500.0f),
                    0.0f, 1.0f);
}

ContentClass classify_content(const HistoryStatistics& st) {
  ContentClass c;
  const float f = std::clamp(st.history_fill, 0.0f, 1.0f);
  if (st.recent_level < -60.0f || !(st.history_seconds > 0.0f)) {
    c.name = "silence";
    // Silence grows surer from -60 dB down to -80 dB: with a full history -70 dB gives 0.75 and
    // -80 dB gives 1.
    c.confidence = c.voice_confidence =
        std::max(f, 0.5f) * (0.5f + 0.5f * ramp(-60.0f - st.recent_level, 0.0f, 20.0f));
    return c;
  }
  const float s = ramp(st.syllabic_modulation, 0.2f, 0.4f);
  const float b = ramp(st.beat_steadiness, 0.45f, 0.75f);
  const float lo = ramp(st.low_energy_ratio, 0.05f, 0.15f);
  // Syllabic swing argues for a voice, quiet gaps for speech without a bed, and a steady beat for
  // music. With modulation 0.4, steadiness 0.45 and low-energy ratio 0.15, speech scores 1 and the
  // others 0; a ratio of 0.05 moves that 1 to speech over music.
  const float speech = s * lo * (1.0f - b);
  const float over_music = s * (1.0f - lo) * (1.0f - b / 2.0f);
  const float music = std::max(1.0f - s, b);
  float chosen = 0.0f, second = 0.0f;
  if (over_music > speech && over_music > music) {
    c.name = "speech_over_music";
    chosen = over_music;
    second = std::max(speech, music);
  } else if (speech > music) {
    c.name = "speech";
    chosen = speech;
    second = std::max(over_music, music);
  } else {
    c.name = "music";
    chosen = music;
    second = std::max(speech, over_music);
  }
  second = std::max(0.0f, second);
  c.confidence = f * std::min(1.0f, std::max(0.0f, chosen - second));
  // Compares the better voice class with music, so doubt between the two voice classes lowers
  // confidence but not voice_confidence.
  c.voice_confidence = f * std::min(1.0f, std::abs(std::max(speech, over_music) - music));
  return c;
}

}  // namespace ondara
