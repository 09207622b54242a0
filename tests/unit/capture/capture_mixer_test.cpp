// The capture mixer's passes on a clock of the test's own.
#include "capture/capture_mixer.h"

#include <gtest/gtest.h>

#include "capture/call_detection.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

struct Mixer : ::testing::Test {
  CaptureShared shared;
  EngineHandle engine = make_engine_state();
  MixerState state;
  std::vector<std::string> lines;
  CaptureClock::time_point now = CaptureClock::time_point{} + 1h;

  void TearDown() override {
    call_detection_on().store(false);
    clear_on_call_pids();
  }

  void add(uint32_t pid, size_t frames, float value, bool primed = true) {
    std::lock_guard lock(shared.sources_mutex);
    shared.sources.push_back(CaptureSource{std::vector<float>(frames, value),
                                           std::vector<float>(frames, value), now, pid, primed});
  }
  CaptureSource& source(size_t i) { return shared.sources[i]; }
  bool pass(CaptureClock::duration later = 0s) {
    now += later;
    return mix_pass(state, shared, *engine, 48000, now, lines);
  }
  size_t ring(SampleRing EngineState::*which) { return ring_size(engine->state.*which); }
};

TEST_F(Mixer, ChunkIsTheShortestFreshPrimedSource) {
  add(1, 3000, 0.25f);
  add(2, 1000, 0.5f);
  add(3, 0, 0.0f, false);  // attached, never delivered: holds nobody back
  ASSERT_TRUE(pass());
  EXPECT_EQ(ring(&EngineState::capture_l), 1000u);
  EXPECT_FLOAT_EQ(ring_at(engine->state.capture_l, 0), 0.75f);
  EXPECT_EQ(source(0).left.size(), 2000u);
  EXPECT_EQ(source(1).left.size(), 0u);
  EXPECT_EQ(ring(&EngineState::call_l), 0u);  // call mode off: untouched
}

TEST_F(Mixer, StaleSourceIsEmptiedAndNoLongerHoldsTheMixBack) {
  add(1, 500, 0.1f);
  add(2, 0, 0.1f);  // primed but empty: starves the pass
  EXPECT_FALSE(pass());
  source(0).last_push = now + 150ms;  // pid 1 keeps pushing
  EXPECT_FALSE(pass(150ms));          // pid 2 exactly 150 ms old: still fresh
  EXPECT_TRUE(pass(1ms));
  EXPECT_EQ(ring(&EngineState::capture_l), 500u);
}

TEST_F(Mixer, ReportsStarvationOnceAndThenTheRecovery) {
  add(7, 0, 0.0f);
  for (int i = 0; i < 200; ++i) {
    source(0).last_push = now;
    pass(3ms);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "mix starved for 400ms with 1 source(s) attached (pid 7 has 0 frames);" +
                std::string(30, ' ') + "everything is silent until this clears");
  source(0).left.assign(10, 0.0f);
  source(0).right.assign(10, 0.0f);
  source(0).last_push = now;
  lines.clear();
  ASSERT_TRUE(pass());
  EXPECT_EQ(lines, std::vector<std::string>{"mix recovered"});
}

TEST_F(Mixer, NoSourceNeverReportsStarvation) {
  for (int i = 0; i < 300; ++i) pass(3ms);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Mixer, TrimsBacklogAbove90msTo40ms) {
  for (int i = 0; i < 4321; ++i) {
    ring_push(engine->state.capture_l, 0.0f);
    ring_push(engine->state.capture_r, 0.0f);
  }
  add(1, 5400, 0.0f);
  add(2, 2400, 0.0f);
  ASSERT_TRUE(pass());
  ASSERT_EQ(lines.size(), 1u);
  // (4321 - 1920) × 1000 / 48000 = 50 ms; the first source keeps 3000 frames
  // after the pass, 600 above the 2400 kept: 12 ms.
  EXPECT_EQ(lines[0], "trimming 50 ms of accumulated latency (12 ms of source backlog dropped with it)");
  EXPECT_EQ(ring(&EngineState::capture_l), 1920u + 2400u);
  EXPECT_EQ(source(0).left.size(), 2400u);
}

TEST_F(Mixer, CallAudioGoesToTheCallRingsAlignedWithTheProgramme) {
  call_detection_on().store(true);
  set_on_call_mark(2, true);
  for (int i = 0; i < 100; ++i) ring_push(engine->state.capture_l, 0.0f);
  add(1, 480, 0.25f);
  add(2, 480, 0.5f);
  ASSERT_TRUE(pass());
  EXPECT_EQ(ring(&EngineState::call_l), ring(&EngineState::capture_l));
  EXPECT_EQ(ring(&EngineState::call_l), 580u);
  EXPECT_FLOAT_EQ(ring_at(engine->state.call_l, 100), 0.5f);
  EXPECT_FLOAT_EQ(ring_at(engine->state.capture_l, 100), 0.25f);
  EXPECT_EQ(engine->state.call_live_at, now);
}

}  // namespace
}  // namespace ondara
