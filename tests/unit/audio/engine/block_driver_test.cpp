// The output block driver: modes, block size, slot rules, conversions, clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/engine/stream_callbacks.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::capture_stereo;
using test::make_test_engine;
using test::render_float;

EngineState& state_of(const EngineHandle& e) { return e->state; }

std::vector<float> ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

TEST(BlockDriver, IdleWritesSilenceAndStillFeedsTheMeters) {
  auto engine = make_test_engine();
  state_of(engine).last_left = 0.7f;
  const auto out = render_float(engine, 600);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(state_of(engine).snap_frames, 600u - 512u);  // one snapshot published
  EXPECT_EQ(state_of(engine).last_left, 0.0f);
}

TEST(BlockDriver, ProcessingWithoutCaptureIsSilentAndStaysProcessing) {
  auto engine = make_test_engine();
  state_of(engine).mode = EngineMode::Processing;
  for (float v : render_float(engine, 64)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(state_of(engine).mode, EngineMode::Processing);

  // Captured frames are played from the very next frame on.
  const auto l = ramp(8, 0.1f, 0.01f), r = ramp(8, -0.1f, -0.01f);
  capture_stereo(engine, l, r);
  const auto out = render_float(engine, 8);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(out[2 * i], l[i]);
    EXPECT_FLOAT_EQ(out[2 * i + 1], r[i]);
  }
}

TEST(BlockDriver, BlocksHoldAtMost256FramesAndRunOnlyWhenTheQueueIsEmpty) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  const auto l = ramp(300, 0.0f, 0.001f);
  capture_stereo(engine, l, l);

  render_float(engine, 1);
  EXPECT_EQ(ring_size(s.out_l), 255u);
  EXPECT_EQ(ring_size(s.capture_l), 44u);

  render_float(engine, 255);  // plays the rest of the first block
  EXPECT_EQ(ring_size(s.out_l), 0u);
  EXPECT_EQ(ring_size(s.capture_l), 44u);

  const auto out = render_float(engine, 44);  // the second block: the 44 left
  EXPECT_EQ(ring_size(s.capture_l), 0u);
  EXPECT_FLOAT_EQ(out[0], l[256]);
  EXPECT_FLOAT_EQ(out[2 * 43], l[299]);
}

// Slot values for a Processing frame with left 0.5, right −0.25, spatial
// balance (0.8, 0.6) and user balance (0.5, 1.0).
TEST(BlockDriver, SlotRulesForOneTwoAndFourChannels) {
  struct Case {
    uint64_t channels;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {1, {0.5f * 0.8f * 0.5f}},
      {2, {0.5f * 0.8f * 0.5f, -0.25f * 0.6f}},
      {4, {0.5f * 0.8f * 0.5f, -0.25f * 0.6f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    auto engine = make_test_engine(48000.0f, c.channels);
    EngineState& s = state_of(engine);
    s.mode = EngineMode::Processing;
    s.balance_gain_left = 0.8f;
    s.balance_gain_right = 0.6f;
    s.user_balance_l = 0.5f;
    s.user_balance_r = 1.0f;
    const std::vector<float> l(4, 0.5f), r(4, -0.25f);
    capture_stereo(engine, l, r);
    const auto out = render_float(engine, 4, c.channels);
    for (size_t slot = 0; slot < c.channels; ++slot) {
      EXPECT_FLOAT_EQ(out[slot], c.expected[slot]) << "slot " << slot;
    }
    EXPECT_FLOAT_EQ(s.last_left, c.expected[0]);
    // Both output queues drain together, also on a one-channel device.
    EXPECT_EQ(ring_size(s.out_l), ring_size(s.out_r));
  }
}

TEST(BlockDriver, PlaybackEndsWhenBothQueuesAreDrained) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Playback;
  s.volume = 0.5f;
  s.playback_l.samples = {0.2f};
  s.playback_r.samples = {0.4f, 0.6f};
  auto out = render_float(engine, 3);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.2f);
  EXPECT_EQ(out[2], 0.0f);  // left queue empty: silence on the left
  EXPECT_FLOAT_EQ(out[3], 0.3f);
  EXPECT_EQ(out[4], 0.0f);  // both empty at the frame start: Idle, silent frame
  EXPECT_EQ(out[5], 0.0f);
  EXPECT_EQ(s.mode, EngineMode::Idle);

  // At unity the queues play unscaled.
  s.mode = EngineMode::Playback;
  s.playback_unity = true;
  s.playback_l = {{0.2f}, 0};
  out = render_float(engine, 1);
  EXPECT_FLOAT_EQ(out[0], 0.2f);
}

TEST(BlockDriver, OneChannelPlaybackDrainsTheRightQueueAndEnds) {
  auto engine = make_test_engine(48000.0f, 1);
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Playback;
  s.playback_l.samples = {0.1f, 0.1f};
  s.playback_r.samples = {0.2f, 0.2f};
  render_float(engine, 3, 1);
  EXPECT_EQ(s.mode, EngineMode::Idle);
}

TEST(BlockDriver, SixteenBitConversionsSaturateAndTruncate) {
  struct Case {
    float value;
    int16_t i16;
    uint16_t u16;
  };
  const Case cases[] = {
      {1.0f, 32767, 65535},
      {-1.0f, -32768, 0},
      {0.0f, 0, 32768},
      {0.5f, 16384, 49152},
      {-0.00002f, 0, 32768},  // −0.655 truncates toward zero
      {1.0f / 32768.0f * 2.9f, 2, 32770},
      {2.0f, 32767, 65535},
      {std::numeric_limits<float>::quiet_NaN(), 0, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_device_sample<int16_t>(c.value), c.i16);
    EXPECT_EQ(to_device_sample<uint16_t>(c.value), c.u16);
  }
}

TEST(BlockDriver, SixteenBitInstancesWriteConvertedChainOutput) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  const std::vector<float> l{1.0f, 0.0f}, r{-1.0f, 0.5f};
  capture_stereo(engine, l, r);
  int16_t signed_out[4];
  render_output_block(OutputTarget{engine, 2, 48000.0f}, signed_out, 4);
  EXPECT_EQ(signed_out[0], 32767);
  EXPECT_EQ(signed_out[1], -32768);
  EXPECT_EQ(signed_out[2], 0);
  EXPECT_EQ(signed_out[3], 16384);

  capture_stereo(engine, l, r);
  uint16_t unsigned_out[4];
  render_output_block(OutputTarget{engine, 2, 48000.0f}, unsigned_out, 4);
  EXPECT_EQ(unsigned_out[0], 65535);
  EXPECT_EQ(unsigned_out[1], 0);
  EXPECT_EQ(unsigned_out[2], 32768);
  EXPECT_EQ(unsigned_out[3], 49152);
  EXPECT_FLOAT_EQ(s.last_left, 0.0f);  // the meters see the float value
}

TEST(BlockDriver, EveryPathClampsAndSilencesNonFiniteSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass" : "chain");
    auto engine = make_test_engine();
    EngineState& s = state_of(engine);
    s.mode = EngineMode::Processing;
    s.bypass = bypass;
    s.input_channels = 2;
    const std::vector<float> l{3.0f, nan, -inf}, r{-2.0f, 0.25f, 0.5f};
    capture_stereo(engine, l, r);
    const auto out = render_float(engine, 3);
    const std::vector<float> expected{1.0f, -1.0f, 0.0f, 0.25f, 0.0f, 0.5f};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  }
}

TEST(BlockDriver, BypassWithMonoInputFeedsTheLeftRingToBothSides) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  s.bypass = true;
  s.input_channels = 1;
  s.volume = 0.5f;
  const std::vector<float> l{0.4f, 0.8f}, r{-0.9f, -0.9f};
  capture_stereo(engine, l, r);
  const auto out = render_float(engine, 2);
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_FLOAT_EQ(out[1], 0.2f);
  EXPECT_FLOAT_EQ(out[3], 0.4f);
  EXPECT_EQ(ring_size(s.capture_r), 0u);  // the right ring was consumed anyway
}

TEST(BlockDriver, BassEnhancerAddsLowHarmonicsOnlyWhenOn) {
  const double rate = 48000.0;
  const auto tone = test::sine(40.0, rate, 48000, 0.25);
  std::vector<double> harmonic;
  for (bool on : {false, true}) {
    auto engine = make_test_engine();
    EngineState& s = state_of(engine);
    s.mode = EngineMode::Processing;
    s.bass_on = on;
    s.bass_amount = 1.0f;
    capture_stereo(engine, std::span(tone).first(16000), std::span(tone).first(16000));
    const auto left = test::deinterleave(render_float(engine, 16000), 2, 0);
    const std::span<const float> steady = std::span(left).subspan(8000);
    harmonic.push_back(test::amplitude_at(steady, 80.0, rate));
  }
  EXPECT_LT(harmonic[0], 1e-3);
  EXPECT_GT(harmonic[1], 10 * harmonic[0]);
}

}  // namespace
}  // namespace ondara
