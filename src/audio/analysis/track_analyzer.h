#pragma once
// TrackAnalyzer: describes the audio it is fed, frame by frame, on the audio
// thread. push() accumulates cheap per-frame sums and per-512-frame block
// measures; every 8192 frames update() analyses the window (spectrum, levels,
// stereo image, rhythm, tempo, content class) and rewrites the record.
//
// Everything is allocated by create(); push(), update(), prepare() and reset()
// never allocate (percentiles select on preallocated copies, the summary is
// written into reserved text). Engine mutex held for all of it.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/analysis/track_analysis.h"
#include "audio/engine/sample_ring.h"
#include "util/fft.h"

namespace ondara {

inline constexpr size_t kAnalysisWindow = 8192;
inline constexpr size_t kAnalysisBlock = 512;
inline constexpr size_t kBlockHistory = 512;
inline constexpr size_t kLevelHistory = 4096;
inline constexpr size_t kShapeHistory = 32;
inline constexpr size_t kAuxBands = 5;
// The onset ring holds at least six seconds of blocks (1024 below 87381 Hz);
// this is its storage, enough for 384 kHz.
inline constexpr size_t kOnsetStorage = 4608;
inline constexpr uint8_t kNoBand = 255;
// Captured samples are analysed within +-1e12 (+240 dBFS): any finite float
// is a legal sample, and within this bound every square, transform and sum of
// the analysers and the tagger's front end stays inside float range with a
// wide margin (an 8192-point transform's power reaches about 1e32), while no
// real audio comes near it.
inline constexpr float kLoudestAnalysedSample = 1.0e12f;

struct VocalBiquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // The newest output enters last: it is the only term that waits on the
  // previous step, so each step's dependent chain is one multiply and one
  // subtraction.
  double run(double x) {
    const double y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The energy sums of a stretch of frames.
struct StereoSums {
  double ll = 0, rr = 0, lr = 0, mm = 0, ss = 0;
  uint64_t frames = 0;
  float peak = 0.0f;  // largest abs(mid)
};

// Block-history statistics of one update.
struct HistoryStatistics {
  float history_seconds = 0.0f;
  float history_fill = 0.0f;
  float recent_level = -120.0f;
  float low_energy_ratio = 0.0f;
  float syllabic_modulation = 0.0f;
  float syllabic_share = 0.0f;
  float beat_steadiness = 0.0f;
  float spectral_flux = 0.0f;
  float centroid_variation = 0.0f;
};

struct TempoEstimate {
  float bpm = 0.0f;
  float confidence = 0.0f;
};

struct ContentClass {
  const char* name = "silence";
  float confidence = 0.0f;
  float voice_confidence = 0.0f;
};

struct TrackAnalyzer {
  float rate = 48000.0f;

  // Set up by create() and prepare().
  std::shared_ptr<const Fft> fft_window, fft_block;
  std::vector<float> hann_window, hann_block;
  std::array<uint8_t, kAnalysisWindow / 2> third_map{}, named_map{}, aux_map{};
  VocalBiquad highpass, lowpass;

  // Window accumulators and totals since reset.
  std::vector<float> mid;  // kAnalysisWindow
  size_t mid_fill = 0;
  StereoSums window, total;

  // Current block and the block history (three rings, one index).
  double block_energy = 0, block_vocal = 0;
  size_t block_frames = 0;
  std::array<float, kBlockHistory> block_level_db{}, block_mean_square{}, block_vocal_rms{};
  size_t block_index = 0;
  bool block_full = false;

  // Onset strength per block.
  std::vector<float> onsets;  // kOnsetStorage; the first onset_capacity are used
  size_t onset_capacity = 1024;
  size_t onset_index = 0;
  bool onset_full = false;
  double onset_count = 0;
  float previous_block_db = 0.0f;

  // Smoothed band powers.
  std::array<double, kThirdOctaveBands> third_avg{}, third_raw{};
  std::array<double, kNamedBands> named_avg{};
  std::array<double, kAuxBands> aux_avg{};
  uint32_t spectral_updates = 0;

  // Spectral-shape memory: NaN marks an update without a usable spectrum.
  std::array<float, kThirdOctaveBands> previous_relative{};
  bool relative_valid = false;
  std::array<float, kShapeHistory> centroid_ring{}, flux_ring{};
  size_t shape_index = 0;

  // Window levels above -70 dBFS, oldest first.
  std::vector<float> level_history;  // capacity kLevelHistory
  HistoryStatistics stats;

  // Scratch: the window's time signal and spectrum, selection copies, the
  // block-rate FFT, chronological histories.
  FftBuffer<float> fft_in;  // aligned, for the fast transforms
  FftBuffer<std::complex<float>> fft_out;
  std::vector<float> select_scratch;    // kLevelHistory
  std::vector<float> series, series_b;  // kOnsetStorage each

  TrackAnalysis record;
  bool has_record = false;

  // At 48 kHz, prepared and reset.
  static TrackAnalyzer create();
  // Vocal band-pass and bin maps for `rate`.
  void prepare();
  // Starts a new analysis; keeps the rate and what prepare() made.
  void reset();
  // One frame; runs update() when the window is full. A non-finite sample
  // counts as silence, so one bad frame cannot spoil the sums until a reset;
  // a larger one than kLoudestAnalysedSample counts as that bound.
  void push(float left, float right);
  // The same for n frames side by side (right may be left for mono): the
  // sums run in registers, in the same order as one push() after another.
  void push_frames(const float* left, const float* right, size_t n);
  // push_frames() that also calls `companion.frame(left, right)` for each
  // frame, in order, inside its filter loop (track_analyzer_push.h): another
  // consumer of the same frames shares the loop, and its recursion overlaps
  // the analyser's instead of running after it.
  template <typename Companion>
  void push_frames_with(const float* left, const float* right, size_t n, Companion& companion);
  void update();

  std::optional<TrackAnalysis> result() const {
    return has_record ? std::optional<TrackAnalysis>(record) : std::nullopt;
  }

 private:
  // The window and block sums of a run within one block and window, and its
  // mid signal (non-finite samples as 0) into run_mid.
  void accumulate_run(const float* left, const float* right, size_t run, float* run_mid);
  void end_block();
  void update_bands();
  void update_shape_memory(float window_level);
  void fill_measures(TrackAnalysis& r);
};

// The first n captured frames, without taking them from the rings; mono
// input (or a right ring that runs short) repeats the left sample.
void push_captured_block(TrackAnalyzer& analyzer, const SampleRing& left, const SampleRing& right,
                         bool stereo, size_t n);

// Rhythm, tempo and content class (rhythm.cpp). Blocks per second.
float block_rate(float rate);
// Statistics of the block rings and the spectral-shape rings; uses the
// analyser's scratch.
HistoryStatistics history_statistics(TrackAnalyzer& analyzer);
// Tempo from onset strengths in chronological order; `x` is modified (its
// mean is removed).
TempoEstimate estimate_tempo(float* x, size_t count, float block_rate);
// Tempo from the analyser's onset ring (six seconds of blocks at least).
TempoEstimate estimate_tempo(TrackAnalyzer& analyzer);
float onset_rate(double onset_count, float seconds);
float energy_score(float level_dbfs, float onset_rate, float centroid_hz);
ContentClass classify_content(const HistoryStatistics& stats);

}  // namespace ondara
