// The content tagger's 16 kHz mono feed, filled by processing blocks.
#include "audio/tagger_feed/tagger_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/analysis/track_analyzer.h"
#include "audio/engine/rate_preparation.h"
#include "simulated_output.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::open_simulated_output;
using test::SimulatedOutput;

// Captures and plays `left`/`right` in device-sized pieces, as a running
// passthrough would.
void process(SimulatedOutput& out, const std::vector<float>& left,
             const std::vector<float>& right) {
  constexpr size_t kPiece = 480;
  for (size_t at = 0; at < left.size(); at += kPiece) {
    const size_t n = std::min(kPiece, left.size() - at);
    test::capture_stereo(out.engine, std::span(left).subspan(at, n),
                         std::span(right).subspan(at, n));
    out.play(n);
  }
}

std::vector<float> ring_of(SimulatedOutput& out) {
  std::vector<float> ring;
  std::lock_guard lock(out.engine->mutex);
  copy_tagger_ring(out.state().tagger_feed, ring);
  return ring;
}

struct CountCase {
  float rate;
  size_t frames;
  size_t kept;
};

TEST(TaggerFeed, KeepsOneSampleIn16kHzOfProcessedFrames) {
  const std::vector<CountCase> cases = {
      {48000, 48000, 16000}, {96000, 96000, 16000}, {44100, 44100, 16000},
      {16000, 4000, 4000},   {8000, 4000, 4000},  // below 16 kHz every frame is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    SimulatedOutput out = open_simulated_output(c.rate);
    out.state().mode = EngineMode::Processing;
    const auto x = test::sine(440, c.rate, c.frames, 0.5);
    process(out, x, x);
    EXPECT_EQ(ring_of(out).size(), c.kept);
    EXPECT_EQ(out.state().tagger_feed.pushed, c.kept);
  }
}

TEST(TaggerFeed, OnlyProcessingFeedsIt) {
  SimulatedOutput out = open_simulated_output();
  const auto x = test::sine(440, 48000, 4800, 0.5);
  for (EngineMode mode : {EngineMode::Idle, EngineMode::Tone, EngineMode::Playback}) {
    out.state().mode = mode;
    process(out, x, x);
  }
  EXPECT_EQ(out.state().tagger_feed.pushed, 0u);
}

// Unit gain at 0 Hz: a constant input settles to ring samples of 1.0. The
// mono mix is the mean of the two channels; a mono capture feeds its one
// channel to both.
TEST(TaggerFeed, ConstantInputSettlesToItsValue) {
  struct Case {
    float rate, left, right, expected;
    uint64_t input_channels;
  };
  for (const Case& c : {Case{48000, 1.0f, 1.0f, 1.0f, 2}, Case{44100, 1.0f, 1.0f, 1.0f, 2},
                        Case{16000, 1.0f, 1.0f, 1.0f, 2}, Case{48000, 0.8f, -0.2f, 0.3f, 2},
                        Case{48000, 0.8f, -0.2f, 0.8f, 1}}) {
    SCOPED_TRACE(c.rate);
    SimulatedOutput out = open_simulated_output(c.rate);
    out.state().mode = EngineMode::Processing;
    out.state().input_channels = c.input_channels;
    const size_t n = static_cast<size_t>(c.rate) / 10;
    process(out, std::vector<float>(n, c.left), std::vector<float>(n, c.right));
    const auto ring = ring_of(out);
    ASSERT_GT(ring.size(), 100u);
    for (size_t i = ring.size() - 100; i < ring.size(); ++i) {
      ASSERT_NEAR(ring[i], c.expected, 1e-5) << i;
    }
  }
}

// The 7 kHz low-pass: speech frequencies pass unchanged; a 12 kHz tone at
// 48 kHz (which would fold to 4 kHz in the 16 kHz feed) is held down.
TEST(TaggerFeed, LowPassBeforeDecimation) {
  struct Case {
    double freq, feed_freq, min_db, max_db;
  };
  for (const Case& c :
       {Case{1000, 1000, -0.05, 0.05}, Case{3000, 3000, -0.4, 0.0}, Case{12000, 4000, -60, -20}}) {
    SCOPED_TRACE(c.freq);
    SimulatedOutput out = open_simulated_output();
    out.state().mode = EngineMode::Processing;
    const auto x = test::sine(c.freq, 48000, 48000, 0.5);
    process(out, x, x);
    const auto ring = ring_of(out);
    const double gain = test::amplitude_at(std::span(ring).subspan(1000), c.feed_freq, 16000) / 0.5;
    EXPECT_GE(test::to_db(gain), c.min_db);
    EXPECT_LE(test::to_db(gain), c.max_db);
  }
}

// After 4 s the ring holds 64000 samples and drops the oldest: 4 s of
// silence then 1 s of a constant leave 3 s of silence in front.
TEST(TaggerFeed, RingKeepsTheLastFourSeconds) {
  SimulatedOutput out = open_simulated_output();
  out.state().mode = EngineMode::Processing;
  process(out, std::vector<float>(4 * 48000, 0.0f), std::vector<float>(4 * 48000, 0.0f));
  EXPECT_EQ(ring_of(out).size(), 64000u);
  process(out, std::vector<float>(48000, 0.5f), std::vector<float>(48000, 0.5f));
  const auto ring = ring_of(out);
  ASSERT_EQ(ring.size(), 64000u);
  EXPECT_EQ(out.state().tagger_feed.pushed, 80000u);
  EXPECT_EQ(test::peak(std::span(ring).first(48000)), 0.0);
  EXPECT_NEAR(ring[48000 + 100], 0.5, 1e-4);
  EXPECT_NEAR(ring.back(), 0.5, 1e-5);
}

// A new device rate restarts the history (the tagger then waits for fresh
// audio) but keeps the count of samples not yet taken; clearing forgets both.
TEST(TaggerFeed, NewRateEmptiesTheRingAndClearForgetsTheCount) {
  SimulatedOutput out = open_simulated_output();
  out.state().mode = EngineMode::Processing;
  const auto x = test::sine(440, 48000, 4800, 0.5);
  process(out, x, x);
  prepare_for_output(*out.engine, 44100.0f, 2);
  EXPECT_EQ(ring_of(out).size(), 0u);
  EXPECT_EQ(out.state().tagger_feed.pushed, 1600u);
  EXPECT_FLOAT_EQ(out.state().tagger_feed.step, 2.75625f);
  out.state().tagger_feed.clear();
  EXPECT_EQ(out.state().tagger_feed.pushed, 0u);
}

// A non-finite captured sample does not silence the feed for good.
TEST(TaggerFeed, RecoversFromANonFiniteInput) {
  SimulatedOutput out = open_simulated_output();
  out.state().mode = EngineMode::Processing;
  std::vector<float> x(4800, 0.25f);
  x[10] = NAN;
  process(out, x, x);
  process(out, std::vector<float>(4800, 0.25f), std::vector<float>(4800, 0.25f));
  EXPECT_NEAR(ring_of(out).back(), 0.25f, 1e-5);
}

// The source analyser and the feed sharing one loop get exactly what each
// gets on its own: stereo, mono, a right ring that runs short, a NaN and an
// infinity among the frames, blocks of uneven length.
TEST(TaggerFeed, SharingTheSourceAnalysersLoopChangesNothing) {
  struct Case {
    bool stereo;
    size_t right_short_by;
  };
  for (const Case& c : {Case{true, 0}, Case{false, 0}, Case{true, 5}}) {
    SCOPED_TRACE(testing::Message() << c.stereo << " " << c.right_short_by);
    TrackAnalyzer apart_analyzer = TrackAnalyzer::create(),
                  joint_analyzer = TrackAnalyzer::create();
    TaggerFeed apart = TaggerFeed::create(), joint = TaggerFeed::create();
    SampleRing left = make_sample_ring(512), right = make_sample_ring(512);
    size_t at = 0;
    for (size_t block = 0; at < 3 * kAnalysisWindow; ++block) {
      const size_t n = block % 3 == 0 ? 256 : 37 + block % 200;
      ring_clear(left);
      ring_clear(right);
      for (size_t i = at; i < at + n; ++i) {
        const auto t = static_cast<double>(i) / 48000.0;
        float l = static_cast<float>(0.4 * std::sin(2 * test::kPi * 440 * t));
        const auto r = static_cast<float>(0.3 * std::sin(2 * test::kPi * 5000 * t));
        if (i == 9001) l = NAN;
        if (i == 20002) l = INFINITY;
        ring_push(left, l);
        if (i + c.right_short_by < at + n) ring_push(right, r);
      }
      push_captured_block(apart_analyzer, left, right, c.stereo, n);
      push_captured_block(apart, left, right, c.stereo, n);
      push_captured_block(joint_analyzer, joint, left, right, c.stereo, n);
      at += n;
    }
    std::vector<float> apart_ring, joint_ring;
    copy_tagger_ring(apart, apart_ring);
    copy_tagger_ring(joint, joint_ring);
    ASSERT_EQ(apart_ring.size(), joint_ring.size());
    // Bit for bit: the frames after the NaN and the infinity push NaN.
    EXPECT_EQ(std::memcmp(apart_ring.data(), joint_ring.data(), apart_ring.size() * sizeof(float)),
              0);
    EXPECT_TRUE(std::isnan(joint_ring[9001 / 3 + 1]));
    EXPECT_GT(test::peak(joint_ring), 0.1);
    EXPECT_EQ(apart.phase, joint.phase);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(apart.sections[k].z1, joint.sections[k].z1);
      EXPECT_EQ(apart.sections[k].z2, joint.sections[k].z2);
    }
    ASSERT_TRUE(joint_analyzer.result().has_value());
    EXPECT_EQ(write_track_analysis(apart_analyzer.result()),
              write_track_analysis(joint_analyzer.result()));
    EXPECT_EQ(apart_analyzer.window.mm, joint_analyzer.window.mm);
    EXPECT_EQ(apart_analyzer.block_vocal, joint_analyzer.block_vocal);
    EXPECT_EQ(apart_analyzer.lowpass.y1, joint_analyzer.lowpass.y1);
  }
}

TEST(TaggerFeed, InitialDesignFor48kHz) {
  const TaggerFeed feed = TaggerFeed::create();
  EXPECT_EQ(feed.step, 3.0f);
  EXPECT_EQ(feed.input_rate, 48000.0f);
  for (const TaggerSection& s : feed.sections) {
    EXPECT_NEAR(s.b0, 0.1253178f, 1e-6);
    EXPECT_NEAR(s.b1, 0.2506356f, 1e-6);
    EXPECT_NEAR(s.b2, 0.1253178f, 1e-6);
    EXPECT_NEAR(s.a1, -0.7799706f, 1e-6);
    EXPECT_NEAR(s.a2, 0.2812419f, 1e-6);
  }
}

}  // namespace
}  // namespace ondara
