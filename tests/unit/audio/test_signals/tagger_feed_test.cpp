// The content tagger's 16 kHz mono feed, filled by processing blocks.
#include "audio/tagger_feed/tagger_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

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
