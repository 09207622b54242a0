// The capture callback: conversion, channel handling, gain, backlog cut.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/stream_callbacks.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

// Index 0 is the oldest sample, so the copy runs from oldest to newest.
std::vector<float> ring_contents(const SampleRing& ring) {
  std::vector<float> v;
  for (size_t i = 0; i < ring_size(ring); ++i) v.push_back(ring_at(ring, i));
  return v;
}

// Each value equals its push index, so after a cut the value at index 0 tells how many samples
// were dropped.
void fill(SampleRing& ring, size_t n) {
  for (size_t i = 0; i < n; ++i) ring_push(ring, static_cast<float>(i));
}

TEST(Capture, SixteenBitSamplesBecomeFloats) {
  auto engine = test::make_test_engine();
  // Unsigned input is centred on 32768: 32768 gives 0, 0 gives -1, and 65535 gives 32767/32768,
  // just short of 1.
  const uint16_t unsigned_in[] = {32768, 0, 65535};
  push_captured_frames(CaptureTarget{engine, 1}, unsigned_in, 3);
  const int16_t signed_in[] = {-32768, 16384};
  push_captured_frames(CaptureTarget{engine, 1}, signed_in, 2);
  // Both pushes append to the same rings, so the signed results follow the unsigned ones. Division
  // by 32768 is exact in float, which allows an exact comparison.
  const std::vector<float> expected{0.0f, -1.0f, 32767.0f / 32768.0f, -1.0f, 0.5f};
  EXPECT_EQ(ring_contents(engine->state.capture_l), expected);
  EXPECT_EQ(ring_contents(engine->state.capture_r), expected);  // mono: both rings
}

TEST(Capture, TakesTheFirstTwoOfManyChannelsAndAppliesTheGain) {
  auto engine = test::make_test_engine();
  engine->state.capture_gain = 0.5f;
  // Two interleaved frames of six channels. The 9.0 values mark channels that must not reach
  // either ring.
  const float six[] = {1.0f, 0.5f, 9.0f, 9.0f, 9.0f, 9.0f, -1.0f, 0.25f, 9.0f, 9.0f, 9.0f, 9.0f};
  // The last argument counts samples over all channels, not frames: 12 samples / 6 channels = 2
  // frames.
  push_captured_frames(CaptureTarget{engine, 6}, six, 12);
  EXPECT_EQ(ring_contents(engine->state.capture_l), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(ring_contents(engine->state.capture_r), (std::vector<float>{0.25f, 0.125f}));
}

TEST(Capture, BacklogIsCutToTheNewest4096) {
  struct Case {
    size_t frames;
    size_t expected_left;
    bool cut;
  };
  // With 16000 samples queued, 480 more would make 16480 and cause a cut, while 384 more make
  // exactly 16384 and are all kept. The cut comes before the append, hence 4096 + 480 = 4576.
  const Case cases[] = {{480, 4096 + 480, true}, {384, 16384, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    auto engine = test::make_test_engine();
    EngineState& s = engine->state;
    fill(s.capture_l, 16000);
    fill(s.capture_r, 15990);
    fill(s.call_l, 5000);
    // Shorter than 4096, so the cut must leave this ring as it is, even while the other three
    // shrink.
    fill(s.call_r, 100);
    const std::vector<float> buffer(c.frames * 2, -1.0f);
    push_captured_frames(CaptureTarget{engine, 2}, buffer.data(), buffer.size());
    EXPECT_EQ(ring_size(s.capture_l), c.expected_left);
    if (c.cut) {
      EXPECT_EQ(ring_at(s.capture_l, 0), 16000.0f - 4096.0f);  // oldest dropped, order kept
      EXPECT_EQ(ring_size(s.capture_r), 4096u + c.frames);
      EXPECT_EQ(ring_size(s.call_l), 4096u);
      EXPECT_EQ(ring_size(s.call_r), 100u);
    } else {
      EXPECT_EQ(ring_size(s.call_l), 5000u);
    }
  }
}

TEST(Capture, OutputErrorRaisesTheWatchdogFlagAndLogs) {
  test::LogCapture log;
  output_stream_failed.store(false);
  on_input_stream_error("device gone");
  EXPECT_FALSE(output_stream_failed.load());
  on_output_stream_error("server lost");
  // Reading with exchange also clears the shared flag, so it does not stay raised for later tests.
  EXPECT_TRUE(output_stream_failed.exchange(false));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ondara] input stream error: device gone",
                                                   "[ondara] output stream error: server lost"}));
}

}  // namespace
}  // namespace ondara
