// The output block driver: modes, block size, slot rules, conversions, clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/engine/processing_block.h"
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

// Running dry queues 30 ms of silence (1440 frames at 48 kHz), so frames
// captured meanwhile build a backlog; the block after the lead takes them.
TEST(BlockDriver, ProcessingRunDryPlaysALeadOfSilenceAndStaysProcessing) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  ASSERT_EQ(s.dry_lead_frames, 1440u);
  s.mode = EngineMode::Processing;
  for (float v : render_float(engine, 64)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(s.mode, EngineMode::Processing);

  const auto l = ramp(8, 0.1f, 0.01f);
  capture_stereo(engine, l, l);
  for (float v : render_float(engine, 1440 - 64)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(ring_size(s.capture_l), 8u);
  render_float(engine, 1);
  EXPECT_EQ(ring_size(s.capture_l), 0u);
  EXPECT_EQ(ring_size(s.out_l), 7u);
}

// While applications are captured one by one, captured audio that arrives
// during a lead cuts the lead's remaining silence down to what the frames
// waiting fall short of the kept margin; programme audio is never dropped.
TEST(BlockDriver, CapturedAudioArrivingDuringALeadDropsTheRestOfItsSilence) {
  struct Case {
    bool drops;
    size_t kept, captured;
    size_t out_after, capture_after;  // after one more frame
  };
  const Case cases[] = {
      {true, 0, 8, 7, 0},          // the lead goes; the block takes the 8
      {true, 480, 100, 379, 100},  // 380 of the lead kept, one of them played
      {true, 480, 600, 255, 344},  // enough waiting: the lead goes
      {true, 2000, 8, 1375, 8},    // the margin exceeds what is left: kept whole
      {false, 0, 8, 1375, 8},      // cable path: the lead plays out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drops << " " << c.kept << " " << c.captured);
    auto engine = make_test_engine();
    EngineState& s = state_of(engine);
    s.mode = EngineMode::Processing;
    s.dry_lead_drops_on_arrival = c.drops;
    s.dry_lead_kept_frames = c.kept;
    render_float(engine, 64);
    ASSERT_EQ(s.dry_spells, 1u);
    const auto l = ramp(c.captured, 0.1f, 0.0001f);
    capture_stereo(engine, l, l);
    render_float(engine, 1);
    EXPECT_EQ(ring_size(s.out_l), c.out_after);
    EXPECT_EQ(ring_size(s.out_r), c.out_after);
    EXPECT_EQ(ring_size(s.capture_l), c.capture_after);
  }

  // Processed frames waiting are programme audio: an arrival leaves them be.
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  s.dry_lead_drops_on_arrival = true;
  const auto l = ramp(300, 0.1f, 0.0001f);
  capture_stereo(engine, l, l);
  render_float(engine, 1);
  ASSERT_EQ(ring_size(s.out_l), 255u);
  capture_stereo(engine, l, l);
  render_float(engine, 1);
  EXPECT_EQ(ring_size(s.out_l), 254u);
  EXPECT_EQ(s.dry_spells, 0u);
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

  render_float(engine, 1);  // the second block: the 44 left
  EXPECT_EQ(ring_size(s.capture_l), 0u);
  EXPECT_EQ(ring_size(s.out_l), 43u);
}

// An impulse leaves the guard (240 samples of lookahead at 48 kHz) and the
// limiter (72 frames of lookahead plus its half-band filters) 319 frames
// later, with its area intact.
TEST(BlockDriver, GuardAndLimiterDelayAnImpulseBy319Frames) {
  auto engine = make_test_engine();
  state_of(engine).mode = EngineMode::Processing;
  std::vector<float> impulse(1024, 0.0f);
  impulse[0] = 0.5f;
  capture_stereo(engine, impulse, impulse);
  const auto left = test::deinterleave(render_float(engine, 1024), 2, 0);
  size_t peak_at = 0;
  double area = 0.0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::fabs(left[i]) > std::fabs(left[peak_at])) peak_at = i;
    area += left[i];
  }
  EXPECT_EQ(peak_at, 319u);
  EXPECT_NEAR(area, 0.5, 1e-4);
  EXPECT_NEAR(left[319 - 3], left[319 + 3], 1e-6);  // symmetric: linear phase
}

TEST(BlockDriver, FullScaleSineIsHeldAtTheLimiterCeiling) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  const auto tone = test::sine(997.0, 48000.0, 16000, 1.0);
  capture_stereo(engine, tone, tone);
  const auto left = test::deinterleave(render_float(engine, 16000), 2, 0);
  EXPECT_NEAR(test::peak(std::span<const float>(left).subspan(8000)), 0.985, 0.002);
  EXPECT_NEAR(s.limiter_gr_db, -20.0 * std::log10(0.985), 0.02);
  EXPECT_LT(s.guard_cut_db, 0.01);  // a steady level is not the guard's business
}

// After 1 s of programme at −40 dBFS, a sudden +20 dB passage is turned down
// to the default headroom of +15 dB, by 5 dB, within the lookahead.
TEST(BlockDriver, GuardCutsASuddenBurstAfterLearning) {
  constexpr size_t kOnset = 48000, kLength = 48000 + 9600;
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  auto programme = test::sine(1000.0, 48000.0, kLength, 0.01);
  for (size_t i = kOnset; i < kLength; ++i) programme[i] *= 10.0f;
  std::vector<float> left;
  for (size_t done = 0; done < kLength; done += 9600) {
    const auto part = std::span<const float>(programme).subspan(done, 9600);
    capture_stereo(engine, part, part);
    const auto played = test::deinterleave(render_float(engine, 9600), 2, 0);
    left.insert(left.end(), played.begin(), played.end());
  }
  // 5 ms to 45 ms into the burst, as it leaves the chain 319 frames later.
  const auto burst = std::span<const float>(left).subspan(kOnset + 319 + 240, 1920);
  EXPECT_NEAR(test::to_db(test::amplitude_at(burst, 1000.0, 48000.0) / 0.1), -5.0, 0.3);
  EXPECT_NEAR(s.guard_peak_db, 5.0, 0.3);  // the largest cut, for the next report
}

// Slot values for frames with left 0.5, right −0.25, spatial balance
// (0.8, 0.6) and user balance (0.5, 1.0), in every mode that plays a frame:
// played one frame per call and three at once (processed frames waiting in
// the out queues are taken as a run).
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
  for (const EngineMode mode : {EngineMode::Playback, EngineMode::Processing}) {
    for (const size_t frames : {size_t{1}, size_t{3}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(mode) << " " << frames << " " << c.channels);
        auto engine = make_test_engine(48000.0f, c.channels);
        EngineState& s = state_of(engine);
        s.mode = mode;
        s.playback_unity = true;
        s.balance_gain_left = 0.8f;
        s.balance_gain_right = 0.6f;
        s.user_balance_l = 0.5f;
        s.user_balance_r = 1.0f;
        s.playback_l.samples.assign(4, 0.5f);
        s.playback_r.samples.assign(4, -0.25f);
        for (int i = 0; i < 4; ++i) {
          ring_push(s.out_l, 0.5f);
          ring_push(s.out_r, -0.25f);
        }
        s.last_left = 0.0f;
        const auto out = render_float(engine, frames, c.channels);
        for (size_t slot = 0; slot < frames * c.channels; ++slot) {
          EXPECT_FLOAT_EQ(out[slot], c.expected[slot % c.channels]) << "slot " << slot;
        }
        EXPECT_FLOAT_EQ(s.last_left, c.expected[0]);
        // Both queues drain together, also on a one-channel device.
        if (mode == EngineMode::Playback) {
          EXPECT_EQ(s.playback_r.position, frames);
        } else {
          EXPECT_EQ(ring_size(s.out_l), 4 - frames);
          EXPECT_EQ(ring_size(s.out_r), 4 - frames);
        }
      }
    }
  }
}

TEST(BlockDriver, OneChannelProcessingDrainsTheRightQueue) {
  auto engine = make_test_engine(48000.0f, 1);
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  const std::vector<float> l(300, 0.1f);
  capture_stereo(engine, l, l);
  render_float(engine, 300, 1);
  EXPECT_EQ(ring_size(s.out_l), 0u);
  EXPECT_EQ(ring_size(s.out_r), 0u);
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

TEST(BlockDriver, SixteenBitInstancesWriteConvertedValues) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  const auto play = [&](std::vector<float> l, std::vector<float> r) {
    s.mode = EngineMode::Playback;
    s.playback_unity = true;
    s.playback_l = {std::move(l), 0};
    s.playback_r = {std::move(r), 0};
  };
  play({1.0f, 0.0f}, {-1.0f, 0.5f});
  int16_t signed_out[4];
  render_output_block(OutputTarget{engine, 2, 48000.0f}, signed_out, 4);
  EXPECT_EQ(signed_out[0], 32767);
  EXPECT_EQ(signed_out[1], -32768);
  EXPECT_EQ(signed_out[2], 0);
  EXPECT_EQ(signed_out[3], 16384);

  play({1.0f, 0.0f}, {-1.0f, 0.5f});
  uint16_t unsigned_out[4];
  render_output_block(OutputTarget{engine, 2, 48000.0f}, unsigned_out, 4);
  EXPECT_EQ(unsigned_out[0], 65535);
  EXPECT_EQ(unsigned_out[1], 0);
  EXPECT_EQ(unsigned_out[2], 32768);
  EXPECT_EQ(unsigned_out[3], 49152);
  EXPECT_FLOAT_EQ(s.last_left, 0.0f);  // the meters see the float value
}

TEST(BlockDriver, FramesAreClampedAndNonFiniteSamplesSilenced) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Playback;
  s.playback_unity = true;
  s.playback_l.samples = {3.0f, nan, -inf};
  s.playback_r.samples = {-2.0f, 0.25f, 0.5f};
  const auto out = render_float(engine, 3);
  const std::vector<float> expected{1.0f, -1.0f, 0.0f, 0.25f, 0.0f, 0.5f};
  EXPECT_EQ(out, expected);

  // Through the chain, a non-finite capture costs silence, not the stream.
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass" : "chain");
    auto chained = make_test_engine();
    chained->state.mode = EngineMode::Processing;
    chained->state.bypass = bypass;
    chained->state.bass_on = true;
    chained->state.bass_amount = 1.0f;
    std::vector<float> l(2048, 0.25f);
    l[10] = nan;
    l[11] = inf;
    capture_stereo(chained, l, l);
    const auto played = render_float(chained, 2048);
    for (float v : played) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_GT(std::fabs(played.back()), 0.2f);  // and the sound comes back
  }
}

TEST(BlockDriver, BypassWithMonoInputFeedsTheLeftRingToBothSides) {
  auto engine = make_test_engine();
  EngineState& s = state_of(engine);
  s.mode = EngineMode::Processing;
  s.bypass = true;
  s.input_channels = 1;
  s.volume = 0.5f;
  const auto l = test::sine(1000.0, 48000.0, 4800, 0.4);
  const std::vector<float> r(4800, -0.9f);
  capture_stereo(engine, l, r);
  const auto out = render_float(engine, 4800);
  const auto left = test::deinterleave(out, 2, 0), right = test::deinterleave(out, 2, 1);
  EXPECT_EQ(left, right);
  EXPECT_NEAR(test::amplitude_at(std::span<const float>(left).subspan(960), 1000.0, 48000.0), 0.2,
              0.002);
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

// Each channel's followers see only that channel: a channel's output is the
// same with or without the other, and a broken channel restarts alone.
TEST(BlockDriver, BassEnhancerChannelsRunApart) {
  const auto low = test::sine(40.0, 48000.0, 1024, 0.25);
  const auto lower = test::sine(55.0, 48000.0, 1024, 0.5);
  const auto run = [](std::span<const float> l, std::span<const float> r, size_t broken_at) {
    auto engine = make_test_engine();
    EngineState& s = state_of(engine);
    s.bass_amount = 1.0f;
    std::vector<float> out_l, out_r;
    for (size_t first = 0; first < l.size(); first += kBlockFrames) {
      std::copy_n(l.begin() + first, kBlockFrames, s.block_l.begin());
      std::copy_n(r.begin() + first, kBlockFrames, s.block_r.begin());
      if (first == broken_at) s.block_r[3] = std::numeric_limits<float>::infinity();
      run_bass_enhancer(s, kBlockFrames);
      out_l.insert(out_l.end(), s.block_l.begin(), s.block_l.end());
      out_r.insert(out_r.end(), s.block_r.begin(), s.block_r.end());
    }
    return std::pair{out_l, out_r};
  };
  const std::vector<float> silence(low.size(), 0.0f);
  const auto both = run(low, lower, SIZE_MAX);
  EXPECT_EQ(both.first, run(low, silence, SIZE_MAX).first);
  EXPECT_EQ(both.second, run(silence, lower, SIZE_MAX).second);
  EXPECT_NE(both.first, low);
  // An infinite right sample in the second block: the right restarts from
  // rest for the third, the left carries on untouched.
  const auto broken = run(low, lower, 256);
  EXPECT_EQ(broken.first, both.first);
  const std::vector<float> third(lower.begin() + 512, lower.end());
  const std::vector<float> restarted(broken.second.begin() + 512, broken.second.end());
  EXPECT_EQ(restarted, run(std::span(silence).first(512), third, SIZE_MAX).second);
}

}  // namespace
}  // namespace ondara
