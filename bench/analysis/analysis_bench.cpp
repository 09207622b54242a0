// The track analyser at 48 kHz: pushing frames (share of one core's real
// time, "rt_pct"), one analysis update on full histories (worst and median
// per call in microseconds), and a whole 512-frame device buffer with an
// update of both analysers in it, as the output callback runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "audio/analysis/track_analyzer.h"
#include "realtime_share.h"

namespace ondara {
namespace {

constexpr double kRate = 48000.0;

// Music-like programme: a chord with a beat and some noise.
std::vector<float> programme(size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const double beat = std::fmod(t, 0.5) < 0.05 ? 1.0 : 0.3;
    x[i] = float(beat * (0.3 * std::sin(2.0 * M_PI * 220.0 * t) +
                         0.2 * std::sin(2.0 * M_PI * 277.2 * t))) +
           noise(rng);
  }
  return x;
}

// An analyser whose histories are full (about 45 s of programme).
TrackAnalyzer warmed_analyzer(const std::vector<float>& l, const std::vector<float>& r) {
  TrackAnalyzer a = TrackAnalyzer::create();
  for (int pass = 0; pass < 5; ++pass) {
    for (size_t i = 0; i < l.size(); ++i) a.push(l[i], r[i]);
  }
  return a;
}

// 512 frames per iteration; the window is rewound before it completes, so
// no update runs and only the per-frame work is counted.
void BM_AnalyzerPush(benchmark::State& state) {
  const auto l = programme(kAnalysisWindow * 8, 1), r = programme(kAnalysisWindow * 8, 2);
  TrackAnalyzer a = warmed_analyzer(l, r);
  size_t at = 0;
  RealtimeShare share{state, 512.0 / kRate};
  for (auto _ : state) {
    if (a.window.frames + 512 >= kAnalysisWindow) a.window.frames = a.mid_fill = 0;
    for (size_t i = 0; i < 512; ++i, at = (at + 1) % l.size()) a.push(l[at], r[at]);
  }
}
BENCHMARK(BM_AnalyzerPush);

void report_times(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["worst_us"] = micros.back();
}

// Microseconds of this thread's CPU time, so preemption on a busy machine
// does not count.
double cpu_micros() { return 1e6 * thread_cpu_seconds(); }

// Brings each analyser to `frames_left` frames before its next update.
void approach_update(TrackAnalyzer& a, const std::vector<float>& l, const std::vector<float>& r,
                     size_t frames_left) {
  while (a.window.frames < kAnalysisWindow - frames_left) {
    const size_t i = a.window.frames;
    a.push(l[i], r[i]);
  }
}

// One update on full histories: the push that completes the window.
void BM_AnalyzerUpdate(benchmark::State& state) {
  const auto l = programme(kAnalysisWindow * 8, 3), r = programme(kAnalysisWindow * 8, 4);
  TrackAnalyzer a = warmed_analyzer(l, r);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    approach_update(a, l, r, 1);
    state.ResumeTiming();
    const double started = cpu_micros();
    a.push(l[0], r[0]);
    micros.push_back(cpu_micros() - started);
  }
  report_times(state, micros);
}
BENCHMARK(BM_AnalyzerUpdate)->Iterations(400);

// A 512-frame device buffer in which both analysers update: the worst a
// callback meets from the analysis.
void BM_CallbackWithBothUpdates(benchmark::State& state) {
  const auto l = programme(kAnalysisWindow * 8, 5), r = programme(kAnalysisWindow * 8, 6);
  TrackAnalyzer track = warmed_analyzer(l, r), source = warmed_analyzer(r, l);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    approach_update(track, l, r, 256);
    approach_update(source, r, l, 256);
    state.ResumeTiming();
    const double started = cpu_micros();
    for (size_t i = 0; i < 512; ++i) {
      source.push(l[i], r[i]);
      track.push(r[i], l[i]);
    }
    micros.push_back(cpu_micros() - started);
  }
  report_times(state, micros);
}
BENCHMARK(BM_CallbackWithBothUpdates)->Iterations(400);

}  // namespace
}  // namespace ondara
