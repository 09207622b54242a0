// The capture mixer's passes on a clock of the test's own.
#include "capture/capture_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "capture/call_detection.h"
#include "support/alloc_counter.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

struct Mixer : ::testing::Test {
  CaptureShared shared;
  EngineHandle engine = make_engine_state();
  MixerState state;
  std::vector<std::string> lines;
  CaptureClock::time_point now = CaptureClock::time_point{} + 1h;

  // A session always starts the engine processing.
  void SetUp() override { engine->state.mode = EngineMode::Processing; }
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
  // The sum, past the resampler's 40 frames of delay.
  EXPECT_NEAR(ring_at(engine->state.capture_l, 999), 0.75f, 1e-4f);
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
  EXPECT_NEAR(ring_at(engine->state.call_l, 579), 0.5f, 1e-4f);
  EXPECT_NEAR(ring_at(engine->state.capture_l, 579), 0.25f, 1e-4f);
  EXPECT_EQ(engine->state.call_live_at, now);
}

// A test signal, or the idle engine after one, takes no captured audio: what
// waits is dropped once and said once, not trimmed again every few passes,
// and the programme flows again as soon as the engine processes.
TEST_F(Mixer, WhileTheEngineWaitsCapturedAudioIsDroppedOnceAndSaidOnce) {
  add(1, 0, 0.0f);
  for (EngineMode waiting : {EngineMode::Tone, EngineMode::Idle, EngineMode::Playback}) {
    SCOPED_TRACE(static_cast<int>(waiting));
    lines.clear();
    engine->state.mode = waiting;
    for (SampleRing* r : {&engine->state.capture_l, &engine->state.call_l}) {
      for (int i = 0; i < 4000; ++i) ring_push(*r, 0.5f);
    }
    for (int i = 0; i < 1000; ++i) {  // 3 s of deliveries
      source(0).left.assign(144, 0.25f);
      source(0).right.assign(144, 0.25f);
      source(0).last_push = now + 3ms;
      ASSERT_TRUE(pass(3ms));
      ASSERT_EQ(ring(&EngineState::capture_l), 0u);
      ASSERT_EQ(ring(&EngineState::call_l), 0u);
      ASSERT_TRUE(source(0).left.empty());  // taken from the source all the same
    }
    EXPECT_EQ(lines, std::vector<std::string>{
                         "engine not processing: captured audio dropped until it resumes"});
    engine->state.mode = EngineMode::Processing;
    source(0).left.assign(144, 0.25f);
    source(0).right.assign(144, 0.25f);
    source(0).last_push = now + 3ms;
    ASSERT_TRUE(pass(3ms));
    EXPECT_EQ(ring(&EngineState::capture_l), 144u);
    EXPECT_EQ(lines.back(), "engine processing again: captured audio plays");
    ring_clear(engine->state.capture_l);
    ring_clear(engine->state.capture_r);
  }
}

// An idle mixer waits long between passes; a capture thread attaching its
// source wakes it at once, before the source's first deliveries pile up.
TEST_F(Mixer, AttachingASourceWakesAnIdleMixer) {
  auto waited = std::async(std::launch::async, [&] { wait_for_next_pass(shared, 1h); });
  shared.note_source_attached();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(shared.source_attached);  // taken: the next pause is whole again
}

// Per-application capture runs on the output's clock, so a backlog stays
// unless drained: after a window of flow in which the queue never fell to
// 5 ms above the cushion and processing never ran dry, the captured audio
// plays 0.5 % faster until the excess is gone, once. Each pass here the
// output takes 10 ms and the source delivers 10 ms, so the queue before each
// append holds still unless drained.
struct Drain : Mixer {
  static constexpr size_t kPeriod = 480;  // 10 ms at 48 kHz
  float delivered = 0.0f;
  std::vector<float> taken;  // what the output took of the left channel
  double phase = 0.0;        // of the sine the sources deliver, when asked

  void SetUp() override {
    Mixer::SetUp();
    engine->state.dry_lead_drops_on_arrival = true;
    engine->state.backlog_cushion_frames = 480;
  }
  void queue(size_t frames, bool call) {
    for (size_t i = 0; i < frames; ++i) {
      for (SampleRing* r : {&engine->state.capture_l, &engine->state.capture_r}) ring_push(*r, 0.5f);
      if (!call) continue;
      for (SampleRing* r : {&engine->state.call_l, &engine->state.call_r}) ring_push(*r, 1.0f);
    }
  }
  // One period of flow; `dip` frames more are taken first and given back
  // with the delivery (a late delivery), `dry` counts a dry spell. With
  // `sine` the sources deliver a continuing 1 kHz sine instead of numbers.
  void flow(size_t dip = 0, bool dry = false, bool sine = false, size_t extra = 0) {
    EngineState& e = engine->state;
    const size_t take = std::min(ring_size(e.capture_l), kPeriod + dip);
    for (size_t i = 0; i < take; ++i) taken.push_back(ring_at(e.capture_l, i));
    for (SampleRing* r : {&e.capture_l, &e.capture_r, &e.call_l, &e.call_r}) {
      ring_drop_oldest(*r, std::min(ring_size(*r), kPeriod + dip));
    }
    if (dry) ++e.dry_spells;
    delivered += 1.0f;
    std::vector<float> wave(kPeriod + dip + extra);
    for (float& v : wave) {
      v = static_cast<float>(0.5 * std::sin(phase));
      phase += 2.0 * M_PI * 1000.0 / 48000.0;
    }
    for (auto& s : shared.sources) {
      // Programme and call audio carry the delivery's number (call doubled):
      // a drain that treats the rings apart shows as unequal pairs.
      const float value = s.pid == 2 ? 2.0f * delivered : delivered;
      if (sine) {
        s.left = wave;
        s.right = wave;
      } else {
        s.left.assign(kPeriod + dip, value);
        s.right.assign(kPeriod + dip, value);
      }
      s.last_push = now + 10ms;
    }
    pass(10ms);
  }
  size_t drains() const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.ends_with(" ms of standing backlog");
    }));
  }
};

TEST_F(Drain, StandingBacklogIsDrainedOnceToTheCushionAndNoOtherQueue) {
  struct Case {
    const char* what;
    bool capturing_apps;  // false: the cable path
    size_t dip_every;     // passes; 0: never
    size_t dry_every;
    size_t queued_at_end;  // before the last append
  };
  // Just often enough that no whole window passes between two of them.
  const size_t often = static_cast<size_t>(kBacklogDrainWindow / 10ms) - 1;
  const Case cases[] = {
      {"a standing 40 ms drains to 10 ms", true, 0, 0, 480},
      {"a queue dipping to 10 ms is left", true, often, 0, 1920},
      {"a dry spell as often restarts the wait", true, 0, often, 1920},
      {"the cable path keeps its queue", false, 0, 0, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine = make_engine_state();
    SetUp();
    engine->state.dry_lead_drops_on_arrival = c.capturing_apps;
    shared.sources.clear();
    state = MixerState{};
    lines.clear();
    add(1, 0, 0.0f);
    queue(2400, false);
    // 30 ms at 0.5 % take 6 s of audio.
    for (size_t i = 1; i <= 800; ++i) {
      flow(c.dip_every && i % c.dip_every == 0 ? 1440 : 0, c.dry_every && i % c.dry_every == 0);
    }
    // Within a frame: the drain ends with the pass that reaches the cushion.
    EXPECT_NEAR(static_cast<double>(ring(&EngineState::capture_l)), c.queued_at_end + kPeriod, 3.0);
    EXPECT_EQ(ring(&EngineState::capture_r), ring(&EngineState::capture_l));
    EXPECT_EQ(drains(), c.queued_at_end == 480 ? 1u : 0u);
  }
  EXPECT_EQ(lines.size(), 0u);  // the cable case logs nothing
}

TEST_F(Drain, DrainLogsOnceAndKeepsCallAudioBesideItsProgramme) {
  call_detection_on().store(true);
  set_on_call_mark(2, true);
  add(1, 0, 0.0f);
  add(2, 0, 0.0f);
  queue(2400, true);
  for (size_t i = 1; i <= 800; ++i) {
    flow();
    ASSERT_EQ(ring(&EngineState::call_l), ring(&EngineState::capture_l)) << i;
  }
  EXPECT_EQ(lines, std::vector<std::string>{"draining 30 ms of standing backlog"});
  const EngineState& e = engine->state;
  for (size_t i = 0; i < ring_size(e.capture_l); ++i) {
    ASSERT_FLOAT_EQ(ring_at(e.call_l, i), 2.0f * ring_at(e.capture_l, i)) << i;
    ASSERT_FLOAT_EQ(ring_at(e.call_r, i), 2.0f * ring_at(e.capture_r, i)) << i;
  }
}

// The drain speeds a 1 kHz sine up by half a percent and never cuts it:
// every period lasts 48 frames or 0.5 % less, never anything else, and the
// level holds. The backlog is a stall's: one delivery 1450 frames longer.
TEST_F(Drain, ASineComesOutFasterAndWhole) {
  add(1, 0, 0.0f);
  for (size_t i = 1; i <= 5; ++i) flow(0, false, true);
  flow(0, false, true, 1450);
  for (size_t i = 1; i <= 800; ++i) flow(0, false, true);
  ASSERT_EQ(drains(), 1u);
  std::vector<double> rises;  // upward zero crossings, interpolated
  for (size_t i = 1; i < taken.size(); ++i) {
    if (taken[i - 1] < 0.0f && taken[i] >= 0.0f) {
      rises.push_back(static_cast<double>(i - 1) + taken[i - 1] / (taken[i - 1] - taken[i]));
    }
  }
  size_t faster = 0;
  for (size_t k = 1; k < rises.size(); ++k) {
    if (rises[k - 1] < 480.0) continue;  // the resampler's first silent frames and onset
    const double period = rises[k] - rises[k - 1];
    ASSERT_NEAR(period, 47.88, 0.13) << "period " << k << " at frame " << rises[k];
    faster += period < 47.9;
  }
  EXPECT_GT(faster, 500u);  // about 6 s at the faster rate
  for (size_t at = 480; at + 480 <= taken.size(); at += 480) {
    double sum = 0.0;
    for (size_t i = at; i < at + 480; ++i) sum += double(taken[i]) * taken[i];
    ASSERT_NEAR(std::sqrt(sum / 480.0), 0.5 / std::sqrt(2.0), 0.002) << "window at " << at;
  }
  EXPECT_NEAR(static_cast<double>(ring(&EngineState::capture_l)), 960.0, 3.0);
}

// The drain runs in the mixer's pass, which takes the engine mutex: once
// made, nothing in a pass allocates, at either rate.
TEST_F(Drain, APassDoesNotAllocate) {
  add(1, 0, 0.0f);
  queue(1920, false);
  for (size_t i = 1; i <= 30; ++i) flow();
  ASSERT_EQ(drains(), 1u);
  ASSERT_TRUE(state.resampler->faster());
  for (bool draining : {true, false}) {
    SCOPED_TRACE(draining ? "draining" : "at the captured rate");
    if (!draining) {
      while (state.drain.draining) flow();
    }
    for (auto& s : shared.sources) {
      s.left.assign(kPeriod, 0.25f);
      s.right.assign(kPeriod, 0.25f);
      s.last_push = now + 10ms;
    }
    test::AllocationScope scope;
    pass(10ms);
    EXPECT_EQ(scope.count(), 0u);
  }
}
}  // namespace
}  // namespace ondara
