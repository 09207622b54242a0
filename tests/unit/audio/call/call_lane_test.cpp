// The call lane measured frame by frame: levelling, ducking and its hold,
// the activity hold, bypass, uneven rings, and the settings it copies.
#include "audio/call/call_lane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "audio/eq/eq_operations.h"
#include "audio/hearing/hearing_controls.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;
using test::sine;

constexpr double kRate = 48000.0;

struct CallLane : ::testing::Test {
  EngineHandle engine = test::make_test_engine(float(kRate));
  EngineState& s = engine->state;
  CallClock::time_point now = CallClock::now();

  void push_call(const std::vector<float>& left, const std::vector<float>& right) {
    for (float v : left) ring_push(s.call_l, v);
    for (float v : right) ring_push(s.call_r, v);
  }
  void make_live() {
    s.call_mode_on = true;
    s.call_live_at = now;
  }
  // Runs `frames` frames in blocks of 256 and collects what the lane added to
  // the left channel and the programme gains.
  struct Run {
    std::vector<float> added, duck;
  };
  Run run(size_t frames) {
    Run out;
    for (size_t done = 0; done < frames; done += kBlockFrames) {
      const size_t n = std::min(kBlockFrames, frames - done);
      const CallLaneOutput call = mix_call_lane(s, n, now);
      for (size_t i = 0; i < n; ++i) {
        float l = 1.0f, r = 1.0f;
        apply_call_lane(s, call, i, l, r);
        out.duck.push_back(call.ducked ? s.call_duck_gains[i] : 1.0f);
        out.added.push_back(i < call.added ? s.call_add_l[i] : 0.0f);
      }
    }
    return out;
  }
};

TEST_F(CallLane, LevellingPullsCallsTowardMinus23DbfsWithItsOwnTimes) {
  // The voice EQ is set aside so that the lane's gain is the output ratio.
  s.call_voice_eq_on = false;
  struct Case {
    double rms;
    double target;
    double tau_s;
  } cases[] = {{0.0354, 2.0, 0.600}, {0.5, 0.25, 0.020}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rms);
    s.call_level_ms = float(c.rms * c.rms);  // a call already under way
    s.call_gain = 1.0f;
    make_live();
    const size_t frames = size_t(5 * c.tau_s * kRate);
    const std::vector<float> tone = sine(1000.0, kRate, frames, c.rms * std::sqrt(2.0), 0.3);
    std::vector<float> added;
    for (size_t done = 0; done < frames; done += kBlockFrames) {
      const size_t n = std::min(kBlockFrames, frames - done);
      push_call({tone.begin() + done, tone.begin() + done + n},
                {tone.begin() + done, tone.begin() + done + n});
      const Run out = run(n);
      added.insert(added.end(), out.added.begin(), out.added.end());
    }
    // The lane's gain one time constant in, at a sample far from a zero
    // crossing, and at the end.
    size_t k = size_t(c.tau_s * kRate);
    while (std::fabs(tone[k]) < c.rms) ++k;
    EXPECT_NEAR(added[k] / tone[k], c.target + (1.0 - c.target) * std::exp(-1.0), 0.03 * c.target);
    k = frames - 100;
    while (std::fabs(tone[k]) < c.rms) ++k;
    EXPECT_NEAR(added[k] / tone[k], c.target + (1.0 - c.target) * std::exp(-5.0), 0.02 * c.target);
  }
}

TEST_F(CallLane, QuietCallsKeepTheLastTarget) {
  s.call_voice_eq_on = false;
  s.call_gain = s.call_gain_target = 1.5f;
  const std::vector<float> tone = sine(1000.0, kRate, 4800, 0.001);  // −63 dBFS
  push_call(tone, tone);
  make_live();
  run(4800);
  EXPECT_EQ(s.call_gain_target, 1.5f);
}

TEST_F(CallLane, ProgrammeDucksWhileLiveAndHoldsFor09SecondsOfFrames) {
  s.call_mode_on = true;
  s.call_live_at = now - 500ms;  // live, but no call samples
  Run live = run(2880);          // 60 ms
  EXPECT_NEAR(live.duck.back(), 0.1 + 0.9 * std::exp(-1.0), 0.01);
  live = run(48000);
  EXPECT_NEAR(live.duck.back(), 0.1, 1e-3);

  now += 2s;  // no longer live: the hold runs out, then the gain returns
  const Run after = run(43200 + 33600);
  EXPECT_NEAR(after.duck[43198], 0.1, 1e-3);
  EXPECT_GT(after.duck[43200 + 1000], 0.11);
  // 700 ms after the hold: 63 % of the way back.
  EXPECT_NEAR(after.duck[43199 + 33600], 1.0 - 0.9 * std::exp(-1.0), 0.01);
  // Once released and the hold run out, the lane stops producing anything.
  run(48000 * 8);
  const CallLaneOutput idle = mix_call_lane(s, 256, now);
  EXPECT_FALSE(idle.ducked);
  EXPECT_EQ(idle.added, 0u);
}

TEST_F(CallLane, DuckingCanBeSwitchedOffAndCallModeOffOnlyRunsOutTheHold) {
  s.call_duck_on = false;
  make_live();
  for (float g : run(9600).duck) ASSERT_EQ(g, 1.0f);

  // Call mode off with samples still waiting: they are mixed (and levelled)
  // but the programme is not ducked any further.
  s.call_duck_on = true;
  s.call_mode_on = false;
  s.call_duck_hold = 0;
  const std::vector<float> tone = sine(1000.0, kRate, 4800, 0.1);
  push_call(tone, tone);
  const Run out = run(4800);
  EXPECT_GT(test::peak(out.added), 0.05);
  for (float g : out.duck) ASSERT_EQ(g, 1.0f);
}

TEST_F(CallLane, TalkHoldCountsFramesSinceTheCallLastSpoke) {
  make_live();
  s.bypass = true;  // activity judged on the raw samples
  const std::vector<float> talk = sine(1000.0, kRate, 256, 0.1);
  std::vector<float> silence(1000, 0.0f);
  push_call(talk, talk);
  push_call(silence, silence);
  run(256 + 1000);
  // The last loud frame set the hold; every quiet frame since took one off.
  size_t last_loud = 255;
  while (talk[last_loud] * talk[last_loud] <= 3.2e-5f) --last_loud;
  EXPECT_EQ(s.call_activity_hold, s.call_duck_hold_samples - (256 + 1000 - 1 - last_loud));
}

TEST_F(CallLane, BypassPassesCallSamplesAsTheyAreAtTheVolume) {
  s.volume = 0.25f;
  s.boost = 2.0f;
  s.bypass = true;
  make_live();
  const std::vector<float> tone = sine(60.0, kRate, 512, 0.3);  // the voice EQ would cut it
  push_call(tone, tone);
  const Run out = run(512);
  for (size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(out.added[i], tone[i] * 0.5f);
}

TEST_F(CallLane, UnevenRingsMixOnlyTheFramesBothHold) {
  make_live();
  push_call(std::vector<float>(100, 0.1f), std::vector<float>(90, 0.1f));
  const CallLaneOutput call = mix_call_lane(s, 256, now);
  EXPECT_EQ(call.added, 90u);
  EXPECT_TRUE(call.ducked);
  EXPECT_EQ(ring_size(s.call_l), 10u);
  EXPECT_EQ(ring_size(s.call_r), 0u);
}

// Gain of the lane at `freq` with levelling held at 1 (a steady −40 dBFS
// tone keeps the level below the point where it starts).
double lane_gain_db(EngineState& s, double freq, double rate, CallClock::time_point now) {
  s.call_gain = s.call_gain_target = 1.0f;
  s.call_level_ms = 0.0f;
  s.call_mode_on = true;
  s.call_live_at = now;
  const size_t frames = size_t(0.5 * rate);
  const std::vector<float> tone = sine(freq, rate, frames, 0.001);
  for (float v : tone) {
    ring_push(s.call_l, v);
    ring_push(s.call_r, v);
  }
  std::vector<float> out;
  for (size_t done = 0; done < frames; done += kBlockFrames) {
    const size_t n = std::min(kBlockFrames, frames - done);
    const CallLaneOutput call = mix_call_lane(s, n, now);
    for (size_t i = 0; i < call.added; ++i) out.push_back(s.call_add_l[i]);
  }
  const size_t tail = frames / 2;
  return test::to_db(
      test::gain_at(std::span(tone).last(tail), std::span(out).last(tail), freq, rate));
}

TEST_F(CallLane, SyncCopiesTheListenersSettingsAndFollowsTheRate) {
  // Before any EQ: only the voice EQ shapes the call (a lift near 2.8 kHz,
  // a high-pass under 90 Hz).
  EXPECT_FALSE(s.call_main_eq_left_on);
  EXPECT_EQ(s.call_eq_gain, 1.0f);
  EXPECT_NEAR(lane_gain_db(s, 2800.0, kRate, now), 3.0, 0.3);
  EXPECT_LT(lane_gain_db(s, 40.0, kRate, now), -10.0);
  EXPECT_EQ(s.call_duck_hold_samples, 43200u);

  // The main EQ and the notch reach the lane.
  ASSERT_TRUE(apply_eq(*engine, EqProfile{"Lift", {{1000.0f, 6.0f, 1.0f}}, ""}).ok());
  ASSERT_TRUE(set_tinnitus_notch(*engine, 5000.0f, 20.0f, 4.0f, true).ok());
  EXPECT_TRUE(s.call_main_eq_left_on);
  EXPECT_NEAR(s.call_eq_gain, s.eq_headroom_gain, 1e-6f);
  EXPECT_NEAR(lane_gain_db(s, 1000.0, kRate, now) - 20 * std::log10(s.call_eq_gain), 6.0, 0.5);
  EXPECT_LT(lane_gain_db(s, 5000.0, kRate, now), -10.0);

  // The listener's assist release stays with the main assist.
  set_hearing_assist(*engine, {.gains_db = {10, 10, 10}, .enabled = true});
  set_hearing_assist_release(*engine, 1000.0f);
  set_hearing_assist(*engine, {.gains_db = {10, 10, 10}, .enabled = true});
  EXPECT_EQ(s.hearing_assist.release_ms, 1000.0f);
  EXPECT_EQ(s.call_hearing_assist.release_ms, 150.0f);
  EXPECT_TRUE(s.call_hearing_assist.enabled);
  set_hearing_assist(*engine, {.gains_db = {0, 0, 0}, .enabled = false});

  // Less than 1 Hz is no rate change; 44.1 kHz redoes the rate-dependent parts.
  s.sample_rate = 48000.5f;
  sync_call_lane(s);
  EXPECT_EQ(s.call_lane_rate, 48000.0f);
  s.sample_rate = 44100.0f;
  sync_call_lane(s);
  EXPECT_EQ(s.call_duck_hold_samples, 39690u);
  EXPECT_EQ(s.call_hearing_stage.sample_rate, 44100.0f);
  EXPECT_NEAR(s.call_level_coef, 1.0 - std::exp(-1.0 / (0.08 * 44100.0)), 1e-7);
}

TEST_F(CallLane, TheBlockDriverDucksTheProgrammeAndAddsTheCallOnBothPaths) {
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass);
    EngineHandle e = test::make_test_engine(float(kRate));
    EngineState& st = e->state;
    st.mode = EngineMode::Processing;
    st.bypass = bypass;
    st.call_mode_on = true;
    st.call_live_at = CallClock::now() + 1h;  // a stamp ahead counts as just now
    const std::vector<float> programme = sine(1000.0, kRate, 188 * 256, 0.1);
    const std::vector<float> voice = sine(3000.0, kRate, 188 * 256, 0.05);
    std::vector<float> out;
    for (size_t done = 0; done < programme.size(); done += 256) {
      const auto part = std::span(programme).subspan(done, 256);
      test::capture_stereo(e, part, part);
      {
        std::lock_guard lock(e->mutex);
        for (size_t i = 0; i < 256; ++i) {
          ring_push(st.call_l, voice[done + i]);
          ring_push(st.call_r, voice[done + i]);
        }
      }
      const std::vector<float> frames = test::render_float(e, 256);
      for (size_t i = 0; i < 256; ++i) out.push_back(frames[2 * i]);
    }
    const auto tail = std::span<const float>(out).last(9600);
    EXPECT_NEAR(test::amplitude_at(tail, 1000.0, kRate), 0.1 * 0.1, 0.001);
    EXPECT_GT(test::amplitude_at(tail, 3000.0, kRate), 0.04);
  }
}

}  // namespace
}  // namespace ondara
