// The analyser fed frame by frame: spectrum, stereo image, levels, the first
// record after exactly one window, the level history's percentiles.
#include "audio/analysis/track_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "support/signal.h"

namespace ondara {
namespace {

using Frame = std::function<std::pair<float, float>(size_t)>;

// The callback receives the absolute frame index, so passing `start` lets a later call continue
// the signal without a jump in phase.
void feed(TrackAnalyzer& a, size_t frames, const Frame& frame, size_t start = 0) {
  for (size_t i = start; i < start + frames; ++i) {
    const auto [l, r] = frame(i);
    a.push(l, r);
  }
}

std::pair<float, float> sine_1k(size_t i, float right_sign) {
  // The phase is computed from the index in double for each frame, so no error builds up over long
  // feeds. The right channel is the same wave scaled by right_sign: 1 makes it mono, -1 inverts
  // it.
  const auto v =
      static_cast<float>(std::sin(2.0 * test::kPi * 1000.0 * static_cast<double>(i) / 48000.0));
  return {v, right_sign * v};
}

TEST(TrackAnalyzer, FirstRecordAfterExactlyOneWindow) {
  TrackAnalyzer a = TrackAnalyzer::create();
  const Frame tone = [](size_t i) { return sine_1k(i, 1.0f); };
  feed(a, kAnalysisWindow - 1, tone);
  EXPECT_FALSE(a.result().has_value());
  // The one missing frame completes the window, and the record then covers 8192 / 48000 = 0.171
  // seconds.
  feed(a, 1, tone, kAnalysisWindow - 1);
  ASSERT_TRUE(a.result().has_value());
  EXPECT_FLOAT_EQ(a.result()->seconds, 8192.0f / 48000.0f);
  a.reset();
  EXPECT_FALSE(a.result().has_value());
  // If reset() kept the frame count or the samples, a record would turn up before this feed ends.
  feed(a, kAnalysisWindow - 1, tone);
  EXPECT_FALSE(a.result().has_value());
}

TEST(TrackAnalyzer, FullScaleSineInBothChannels) {
  TrackAnalyzer a = TrackAnalyzer::create();
  feed(a, 4 * kAnalysisWindow, [](size_t i) { return sine_1k(i, 1.0f); });
  const TrackAnalysis r = *a.result();
  // Levels are relative to the strongest band, which therefore reads exactly 0.
  EXPECT_EQ(r.band_db[3], 0.0f);  // "mid"
  for (size_t j : {0u, 1u, 2u, 5u, 6u}) EXPECT_LT(r.band_db[j], -40.0f) << j;
  EXPECT_EQ(r.stereo_correlation, 1.0f);
  EXPECT_EQ(r.stereo_width, 0.0f);
  EXPECT_EQ(r.vocal_presence_db, 20.0f);
  EXPECT_NEAR(r.vocal_center_hz, 1000.0f, 20.0f);
  // A sine of peak 1 has an RMS of 1 / sqrt(2), or -3.01 dBFS. The crest is peak over RMS, so it
  // is the same figure with the opposite sign.
  EXPECT_NEAR(r.level_dbfs, -3.01f, 0.01f);
  EXPECT_NEAR(r.crest_db, 3.01f, 0.01f);
  EXPECT_EQ(r.spectrum_db[17], 0.0f);  // 1000 Hz third octave
  EXPECT_STREQ(r.content, "music");
}

TEST(TrackAnalyzer, InvertedChannelsHaveNoMid) {
  TrackAnalyzer a = TrackAnalyzer::create();
  // Left plus right cancels in each frame, so the mid power is zero. The width must still be a
  // finite 0 and the vocal presence negative infinity, which the JSON writes as null.
  feed(a, kAnalysisWindow, [](size_t i) { return sine_1k(i, -1.0f); });
  const TrackAnalysis r = *a.result();
  EXPECT_EQ(r.stereo_correlation, -1.0f);
  EXPECT_EQ(r.stereo_width, 0.0f);
  EXPECT_TRUE(std::isinf(r.vocal_presence_db) && r.vocal_presence_db < 0.0f);
  EXPECT_NE(write_track_analysis(r).find("\"vocal_presence_db\":null,"), std::string::npos);
}

TEST(TrackAnalyzer, DigitalSilence) {
  TrackAnalyzer a = TrackAnalyzer::create();
  feed(a, 2 * kAnalysisWindow, [](size_t) { return std::pair{0.0f, 0.0f}; });
  const TrackAnalysis r = *a.result();
  // The two levels have different floors for zero power: -200 for the whole record and -120 for
  // the recent level.
  EXPECT_EQ(r.level_dbfs, -200.0f);
  EXPECT_EQ(r.crest_db, 0.0f);
  EXPECT_STREQ(r.content, "silence");
  EXPECT_EQ(r.recent_level_dbfs, -120.0f);
  EXPECT_EQ(r.content_confidence, 0.5f);  // max(fill, 0.5) at full depth below -80
  // Silent windows are not entered in the level history, so there is nothing to take a range from
  // and it stays 0.
  EXPECT_TRUE(a.level_history.empty());
  EXPECT_EQ(r.dynamic_range_db, 0.0f);
}

TEST(TrackAnalyzer, NonFiniteSamplesCountAsSilence) {
  TrackAnalyzer a = TrackAnalyzer::create();
  feed(a, kAnalysisWindow, [](size_t i) {
    // Infinity falls on even frames and NaN on odd ones, in both channels. A single one reaching a
    // running sum would spoil it for good, so the level must equal that of digital silence.
    const float bad = i % 2 ? NAN : INFINITY;
    return std::pair{bad, bad};
  });
  const TrackAnalysis r = *a.result();
  EXPECT_EQ(r.level_dbfs, -200.0f);
  EXPECT_STREQ(r.content, "silence");
}

// Whole windows of constant level (dBFS) give window levels exactly there.
TEST(TrackAnalyzer, DynamicRangeNeedsFourWindowLevels) {
  TrackAnalyzer a = TrackAnalyzer::create();
  // The levels are out of order on purpose: sorted they run -40, -30, -20, -10, giving a range of
  // 30, whereas last minus first would give -20.
  const float levels[] = {-10.0f, -40.0f, -20.0f, -30.0f};
  for (size_t w = 0; w < 4; ++w) {
    // The RMS of a constant signal is the constant itself, so -10 dBFS needs a value of
    // 10^(-10/20) = 0.316.
    const auto v = static_cast<float>(test::from_db(levels[w]));
    feed(a, kAnalysisWindow, [v](size_t) { return std::pair{v, v}; });
    const float range = a.result()->dynamic_range_db;
    if (w < 3) {
      EXPECT_EQ(range, 0.0f) << w;
    } else {
      EXPECT_NEAR(range, 30.0f, 1e-3f);  // sorted[3] - sorted[0]
    }
  }
}

TEST(TrackAnalyzer, FirstUpdateTakesTheWindowsBandPowersWhole) {
  TrackAnalyzer a = TrackAnalyzer::create();
  feed(a, kAnalysisWindow, [](size_t i) { return sine_1k(i, 1.0f); });
  const std::array<double, kNamedBands> first = a.named_avg;
  // After reset() the next window has to count as a first one again, so the same tone must give
  // identical averages, compared without tolerance.
  a.reset();
  feed(a, kAnalysisWindow, [](size_t i) { return sine_1k(i, 1.0f); });
  EXPECT_EQ(a.named_avg, first);
  // A second, silent window moves the averages only by 12 %.
  feed(a, kAnalysisWindow, [](size_t) { return std::pair{0.0f, 0.0f}; });
  // Silence adds no power to the average, so the mid band becomes 0.88 * first + 0.12 * 0.
  EXPECT_NEAR(a.named_avg[3] / first[3], 0.88, 1e-9);
}

// Bin maps at 48 kHz: bin k sits at k·5.859375 Hz.
TEST(TrackAnalyzer, BinMapsFollowTheBandEdges) {
  // The maps are ready straight after create(), before any frame is pushed. Each bin has an
  // independent entry in each of the three, with kNoBand where no band covers it: bin 24 lies in a
  // named band but in no third octave.
  TrackAnalyzer a = TrackAnalyzer::create();
  struct Case {
    size_t bin;
    uint8_t third, named, aux;
  };
  const Case cases[] = {
      {0, kNoBand, kNoBand, kNoBand},     // DC
      {3, kNoBand, kNoBand, kNoBand},     // 17.6 Hz: below every band
      {24, kNoBand, 1, kNoBand},          // 140.6 Hz: in the gap between 125 and 160
      {68, 13, kNoBand, kNoBand},         // 398 Hz: no named band
      {171, 17, 3, 0},                    // 1002 Hz
      {200, 18, kNoBand, kNoBand},        // 1172 Hz: between mid and presence
      {4095, kNoBand, kNoBand, kNoBand},  // 23994 Hz
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a.third_map[c.bin], c.third) << c.bin;
    EXPECT_EQ(a.named_map[c.bin], c.named) << c.bin;
    EXPECT_EQ(a.aux_map[c.bin], c.aux) << c.bin;
  }
}

// Frames handed over in runs of any length (across block and window edges,
// with a non-finite sample among them) give exactly what one push per frame
// gives.
TEST(TrackAnalyzer, FramesInRunsMatchFramesOneByOne) {
  // The extra 777 frames leave a window unfinished, and a block too: at 512 frames per block they
  // make one full block and 265 frames of the next. That gives the running sums below something to
  // compare.
  constexpr size_t kFrames = 3 * kAnalysisWindow + 777;
  std::vector<float> left(kFrames), right(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const auto [l, r] = sine_1k(i, -0.5f);
    // The remainder runs from 0 to 100, which adds a repeatable ripple between 0 and 0.198 to the
    // left channel alone. The channels are then no longer scaled copies, and the left, right, mid
    // and side sums all differ.
    left[i] = l + 0.2f * static_cast<float>((i * 7919) % 101) / 101.0f;
    right[i] = r;
  }
  // With 8192 frames per window, frame 9000 falls in the second window and frame 20000 in the
  // third, each in one channel while the other stays finite.
  left[9000] = std::nanf("");
  right[20000] = INFINITY;
  TrackAnalyzer one = TrackAnalyzer::create(), runs = TrackAnalyzer::create();
  for (size_t i = 0; i < kFrames; ++i) one.push(left[i], right[i]);
  const size_t lengths[] = {1, 7, 333, 511, 1000, 4097, 256};
  for (size_t i = 0, k = 0; i < kFrames; ++k) {
    // The seven lengths add up to 6205, so four rounds cover 24820 of the 25353 frames. The
    // minimum then cuts the last run from 511 to the 192 frames that remain.
    const size_t n = std::min(lengths[k % std::size(lengths)], kFrames - i);
    runs.push_frames(left.data() + i, right.data() + i, n);
    i += n;
  }
  ASSERT_TRUE(one.result().has_value());
  EXPECT_EQ(write_track_analysis(one.result()), write_track_analysis(runs.result()));
  // The record covers finished windows, so the unfinished state is compared field by field. Exact
  // equality holds only if push_frames adds the samples in the same order as push.
  EXPECT_EQ(one.window.ll, runs.window.ll);
  EXPECT_EQ(one.window.rr, runs.window.rr);
  EXPECT_EQ(one.window.lr, runs.window.lr);
  EXPECT_EQ(one.window.mm, runs.window.mm);
  EXPECT_EQ(one.window.ss, runs.window.ss);
  EXPECT_EQ(one.window.peak, runs.window.peak);
  EXPECT_EQ(one.window.frames, runs.window.frames);
  EXPECT_EQ(one.mid_fill, runs.mid_fill);
  EXPECT_EQ(one.block_frames, runs.block_frames);
  EXPECT_EQ(one.block_vocal, runs.block_vocal);
  EXPECT_EQ(one.block_level_db, runs.block_level_db);
  EXPECT_EQ(one.block_vocal_rms, runs.block_vocal_rms);
}

}  // namespace
}  // namespace ondara
