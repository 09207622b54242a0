// Tempo from onsets, beat lags per rate, and the content class's decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/analysis/lagged_products.h"
#include "audio/analysis/track_analyzer.h"

namespace ondara {
namespace {

// One-sample clicks every half second (120 beats per minute).
TrackAnalysis click_train(float rate, double seconds) {
  TrackAnalyzer a = TrackAnalyzer::create();
  // The rate is set before prepare() and reset(), so whatever those two derive from it matches the
  // clicks generated below.
  a.rate = rate;
  a.prepare();
  a.reset();
  // At 44100 Hz this is 22050 frames, at 48000 Hz 24000, so the rates used here give a whole
  // number of frames and the clicks do not drift from 120 BPM.
  const auto period = static_cast<uint64_t>(rate / 2.0f);
  const auto frames = static_cast<uint64_t>(seconds * rate);
  for (uint64_t i = 0; i < frames; ++i) {
    const float v = i % period == 0 ? 0.9f : 0.0f;
    a.push(v, v);
  }
  // The result is dereferenced unchecked, so callers must ask for more than one analysis window of
  // audio; the shortest train here is 5.5 seconds.
  return *a.result();
}

TEST(Tempo, ClickTrainAt120BeatsPerMinute) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const TrackAnalysis r = click_train(rate, 7.0);
    // The tempo comes out as a whole number and is compared exactly. At 48000 Hz the nearest lag
    // is 47 blocks, and 60 * 93.75 / 47 = 119.68, which is reported as 120.
    EXPECT_EQ(r.tempo_bpm, 120.0f) << rate;
    EXPECT_GT(r.tempo_confidence, 0.15f) << rate;
    EXPECT_GT(r.onset_rate, 1.5f) << rate;
  }
}

TEST(Tempo, NeedsSixSecondsOfBlocks) {
  const TrackAnalysis r = click_train(48000.0f, 5.5);  // 515 blocks of the 562 needed
  EXPECT_EQ(r.tempo_bpm, 0.0f);
  EXPECT_EQ(r.tempo_confidence, 0.0f);
}

// Noise plus itself `lag` blocks later correlates at that lag only.
TEST(Tempo, ReportedTempoIsTheBlockRateOverTheLag) {
  struct Case {
    size_t lag;
    float bpm;
  };
  // With 93.75 blocks per second the tempo is 5625 / lag, rounded: 5625 / 46 = 122.28 gives 122
  // and 5625 / 31 = 181.45 gives 181.
  const Case cases[] = {{46, 122.0f}, {47, 120.0f}, {31, 181.0f}, {93, 60.0f}};
  for (const Case& c : cases) {
    std::vector<float> noise(1024), x(1024);
    uint32_t seed = 12345;
    for (float& v : noise) {
      // Unsigned arithmetic wraps modulo 2^32, so the fixed seed yields the same noise for each
      // lag. Keeping the top 24 bits lets the float hold the value exactly, and the result lies in
      // [-0.5, 0.5).
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    // The first `lag` entries have no earlier sample to add and stay plain noise, which also keeps
    // the index from going below zero.
    for (size_t j = 0; j < x.size(); ++j) x[j] = noise[j] + (j >= c.lag ? noise[j - c.lag] : 0.0f);
    const TempoEstimate t = estimate_tempo(x.data(), x.size(), 93.75f);
    EXPECT_EQ(t.bpm, c.bpm) << c.lag;
    EXPECT_GT(t.confidence, 0.15f) << c.lag;
  }
}

TEST(Tempo, WeakPeakReportsConfidenceWithoutTempo) {
  std::vector<float> flat(1024, 1.0f);
  flat[100] = 2.0f;  // a single onset: no repeating lag
  const TempoEstimate t = estimate_tempo(flat.data(), flat.size(), 93.75f);
  EXPECT_EQ(t.bpm, 0.0f);
  EXPECT_LE(t.confidence, 0.15f);
}

// Supplies statistics with enough history and a level well above silence, so the three arguments
// alone tell the cases apart.
HistoryStatistics voiced(float syllabic, float low_energy, float beat) {
  HistoryStatistics s;
  s.history_seconds = 5.0f;
  s.history_fill = 0.8f;
  s.recent_level = -20.0f;
  s.syllabic_modulation = syllabic;
  s.low_energy_ratio = low_energy;
  s.beat_steadiness = beat;
  return s;
}

// Each lag's sum is exactly the plain sum in j order, whatever the number of
// lags (odd, more than one group) and of rows (not a multiple of the block,
// fewer than the lags).
TEST(Tempo, LaggedProductsAreThePlainSumsInOrder) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  struct Case {
    size_t n, min_lag, max_lag;
  };
  // The last case has 3 lags over 9 samples, while lag 67 over 70 samples leaves just 3 products
  // to add.
  for (const Case c : {Case{1024, 31, 93}, Case{1125, 2, 70}, Case{97, 3, 48}, Case{70, 2, 67},
                       Case{9, 2, 4}}) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.min_lag << "-" << c.max_lag);
    std::vector<float> x(c.n);
    for (float& v : x) v = d(rng);
    size_t next = c.min_lag;
    for_each_lagged_product(x.data(), c.n, c.min_lag, c.max_lag, [&](size_t lag, double sum) {
      ASSERT_EQ(lag, next++);
      double plain = 0.0;
      // The product of two floats is exact in double, so rounding comes from the additions alone.
      // That is why the order of j matters and why the sums can be compared without a tolerance.
      for (size_t j = 0; j + lag < c.n; ++j) plain += static_cast<double>(x[j]) * x[j + lag];
      EXPECT_EQ(sum, plain) << lag;
    });
    // The check inside the callback cannot notice lags missing at the end; this one does.
    EXPECT_EQ(next, c.max_lag + 1);
  }
}

TEST(ContentClass, Decisions) {
  struct Case {
    HistoryStatistics stats;
    const char* name;
    float confidence, voice;
  };
  // The expected 0.8 equals the history_fill that voiced() sets.
  const Case cases[] = {
      {voiced(0.4f, 0.15f, 0.0f), "speech", 0.8f, 0.8f},
      {voiced(0.5f, 0.0f, 0.0f), "speech_over_music", 0.8f, 0.8f},
      {voiced(0.0f, 0.5f, 0.0f), "music", 0.8f, 0.8f},
      {voiced(0.5f, 0.15f, 0.9f), "music", 0.8f, 0.8f},  // a steady beat outweighs syllables
  };
  for (const Case& c : cases) {
    const ContentClass got = classify_content(c.stats);
    EXPECT_STREQ(got.name, c.name);
    EXPECT_FLOAT_EQ(got.confidence, c.confidence) << c.name;
    EXPECT_FLOAT_EQ(got.voice_confidence, c.voice) << c.name;
  }
}

TEST(ContentClass, SilenceConfidenceGrowsWithDepth) {
  HistoryStatistics s = voiced(0.4f, 0.15f, 0.0f);
  s.history_fill = 0.2f;
  s.recent_level = -70.0f;  // half way down the 20 dB ramp
  ContentClass c = classify_content(s);
  EXPECT_STREQ(c.name, "silence");
  // The fill of 0.2 is raised to the floor of 0.5, and half the ramp gives a factor of 0.5 + 0.5 *
  // 0.5 = 0.75.
  EXPECT_FLOAT_EQ(c.confidence, 0.5f * 0.75f);
  // Without any history the class is silence even at -20 dBFS, with the depth factor at its
  // lowest, 0.5.
  s.history_seconds = 0.0f;
  s.recent_level = -20.0f;
  c = classify_content(s);
  EXPECT_STREQ(c.name, "silence");
  EXPECT_FLOAT_EQ(c.voice_confidence, 0.5f * 0.5f);
}

TEST(Energy, WeighsLevelOnsetsAndBrightness) {
  EXPECT_FLOAT_EQ(energy_score(-6.0f, 6.0f, 3500.0f), 1.0f);
  EXPECT_FLOAT_EQ(energy_score(-40.0f, 0.0f, 100.0f), 0.0f);
  EXPECT_FLOAT_EQ(energy_score(-19.0f, 3.0f, 1900.0f), 0.5f);
  // The rate is capped at 30 per second, and a duration of zero gives the cap too instead of a
  // division by zero.
  EXPECT_FLOAT_EQ(onset_rate(1000.0, 1.0f), 30.0f);
  EXPECT_FLOAT_EQ(onset_rate(3.0, 0.0f), 30.0f);
  EXPECT_FLOAT_EQ(onset_rate(12.0, 6.0f), 2.0f);
}

}  // namespace
}  // namespace ondara
