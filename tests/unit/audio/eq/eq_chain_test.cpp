// The personal EQ heard through the engine's block driver on a simulated
// 48 kHz device: measured responses of every layer, the headroom line, the
// linear-phase delay, redesign on a rate change and the preference variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "audio/engine/rate_preparation.h"
#include "audio/eq/eq_operations.h"
#include "audio/eq/main_eq_design.h"
#include "audio/eq/preference_variant.h"
#include "support/alloc_counter.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::capture_stereo;
using test::make_test_engine;
using test::render_float;

// The loudness guard is switched off: these tests change levels by tens of
// dB on purpose, which it would answer by turning the output down.
EngineHandle processing_engine(float rate = 48000.0f) {
  auto engine = make_test_engine(rate);
  engine->state.mode = EngineMode::Processing;
  engine->state.loud_guard.enabled = false;
  return engine;
}

// Plays `left`/`right` through capture and render in device-sized buffers.
test::StereoFrames play(const EngineHandle& engine, const std::vector<float>& left,
                        const std::vector<float>& right) {
  return test::play_through(engine, left, right, 480);
}

// Steady-state gain in dB of each channel at `freq` (a quiet sine on both).
std::pair<double, double> chain_gain_db(const EngineHandle& engine, double freq, size_t delay = 0) {
  const float rate = engine->state.sample_rate;
  const size_t n = static_cast<size_t>(rate * 0.75);
  const auto in = test::sine(freq, rate, n, 0.05);
  const auto out = play(engine, in, in);
  const size_t from = n / 3;
  std::span<const float> x(in.data() + from - delay, n - from - delay);
  auto measure = [&](const std::vector<float>& y) {
    return test::to_db(test::gain_at(x, std::span(y).subspan(from, n - from - delay), freq, rate));
  };
  return {measure(out.left), measure(out.right)};
}

// The same through an engine with no EQ: the output stages (the true-peak
// limiter's oversampling) are not perfectly flat, so EQ is read against this.
std::pair<double, double> unequalised_db(double freq, float rate = 48000.0f) {
  return chain_gain_db(processing_engine(rate), freq);
}

// Gain of the EQ alone at `freq`, in dB, per channel.
std::pair<double, double> eq_gain_db(const EngineHandle& engine, double freq) {
  const auto flat = unequalised_db(freq, engine->state.sample_rate);
  const auto g = chain_gain_db(engine, freq);
  return {g.first - flat.first, g.second - flat.second};
}

EqProfile profile_of(std::vector<EqBand> bands) { return EqProfile{"Test", std::move(bands), ""}; }

TEST(EqChain, PeakReadsItsGainBeforeTheHeadroomGainAndLogsTheHeadroomLine) {
  auto engine = processing_engine();
  test::LogCapture log;
  ASSERT_TRUE(apply_eq(*engine, profile_of({{100, 6, 1, EqFilterType::peak}})).ok());
  const auto eq = eq_gain_db(engine, 100);
  const double headroom_db = test::to_db(engine->state.eq_headroom_gain);
  EXPECT_NEAR(eq.first - headroom_db, 6.0, 0.1);
  EXPECT_NEAR(eq.second - headroom_db, 6.0, 0.1);
  EXPECT_NEAR(headroom_db, -6.0, 0.05);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ondara/quality] EQ headroom -6.0 dB (largest boost 6.0 dB; weighted peak "
                      "near 100 Hz)"),
            lines.end());
}

TEST(EqChain, ToleranceLimitsCutAndAreReappliedWithTheStoredProfile) {
  auto engine = processing_engine();
  // Limits before any profile are only stored.
  set_tolerance_limits(*engine, {{2000, 0}});
  EXPECT_FALSE(engine->state.main_eq_on);

  ASSERT_TRUE(apply_eq(*engine, profile_of({{2000, 6, 1, EqFilterType::peak}})).ok());
  auto gain = [&] {
    return eq_gain_db(engine, 2000).first - test::to_db(engine->state.eq_headroom_gain);
  };
  EXPECT_NEAR(gain(), 0.0, 0.1);
  set_tolerance_limits(*engine, {{2000, 1.5f}});
  EXPECT_NEAR(gain(), 1.5, 0.1);
  set_tolerance_limits(*engine, {});
  EXPECT_NEAR(gain(), 6.0, 0.1);
  // The stored profile stays as received.
  ASSERT_TRUE(engine->state.eq.eq_profile.has_value());
  EXPECT_EQ(engine->state.eq.eq_profile->bands.size(), 1u);
}

// A profile and limits changed from two threads at once: whatever order the
// designs finish in, the cascade left running is the design of the profile
// and limits the engine holds.
TEST(EqChain, ConcurrentProfilesAndLimitsNeverLeaveAStaleDesign) {
  auto engine = processing_engine();
  EngineState& s = engine->state;
  for (int round = 0; round < 60; ++round) {
    std::atomic<bool> go{false};
    std::thread profile([&] {
      while (!go) std::this_thread::yield();
      // Boosts small enough to write no headroom line.
      (void)apply_eq(
          *engine,
          profile_of({{600.0f + 2.0f * static_cast<float>(round), 0.08f, 1, EqFilterType::peak}}));
    });
    std::thread limits([&] {
      while (!go) std::this_thread::yield();
      set_tolerance_limits(*engine, {{700, 0.02f * static_cast<float>(round % 4)}});
    });
    go = true;
    profile.join();
    limits.join();
    auto expected = design_main_eq(*s.eq.eq_profile, s.eq.tolerance_limits, 48000);
    ASSERT_TRUE(expected.ok());
    ASSERT_EQ(s.eq_headroom_gain, expected->headroom_gain) << "round " << round;
    ASSERT_EQ(s.eq.main_eq.sections.size(), expected->sections.size()) << "round " << round;
    for (size_t i = 0; i < expected->sections.size(); ++i)
      ASSERT_EQ(s.eq.main_eq.sections[i].b0, expected->sections[i].b0) << "round " << round;
  }
}

TEST(EqChain, EarEqChangesOnlyItsEarAndBalanceSplitsTheDifference) {
  auto engine = processing_engine();
  test::LogCapture log;
  ASSERT_TRUE(set_ear_eq(*engine, {{1000, 3, 1, EqFilterType::peak}}, {}).ok());
  const auto lines = log.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "[ondara/ears] left: [1000 Hz +3.0 dB] right: []"),
      lines.end());
  auto g = eq_gain_db(engine, 1000);
  EXPECT_NEAR(g.first, 3.0, 0.1);
  EXPECT_NEAR(g.second, 0.0, 0.05);

  ASSERT_TRUE(set_ear_balance(*engine, {{1000, 4, 1, EqFilterType::lowshelf}}).ok());
  g = eq_gain_db(engine, 1000);
  EXPECT_NEAR(g.first, 2.0, 0.1);
  EXPECT_NEAR(g.second, -2.0, 0.1);

  ASSERT_TRUE(set_ear_balance(*engine, {}).ok());
  EXPECT_FALSE(engine->state.eq.ear_eq_left_on);
  g = eq_gain_db(engine, 1000);
  EXPECT_NEAR(g.first, 0.0, 0.05);
}

TEST(EqChain, NotchAndToneLayerOnBothChannels) {
  auto engine = processing_engine();
  ASSERT_TRUE(set_tinnitus_notch(*engine, 6000, 28, 3.5f, true).ok());
  auto g = eq_gain_db(engine, 6000);
  EXPECT_NEAR(g.first, -28.0, 0.2);
  EXPECT_NEAR(g.second, -28.0, 0.2);
  ASSERT_TRUE(set_tinnitus_notch(*engine, 0, 28, 3.5f, false).ok());
  EXPECT_NEAR(eq_gain_db(engine, 6000).first, 0.0, 0.05);

  ASSERT_TRUE(set_tone_layer(*engine, {{300, 20, 1, EqFilterType::peak}}).ok());
  g = eq_gain_db(engine, 300);
  EXPECT_NEAR(g.first, 12.0, 0.1);
  EXPECT_NEAR(g.second, 12.0, 0.1);
}

TEST(EqChain, LinearPhaseDelaysBy766AndMatchesTheCascade) {
  auto engine = processing_engine();
  ASSERT_TRUE(apply_eq(*engine, profile_of({{1000, 6, 1, EqFilterType::peak}})).ok());
  const double cascade = chain_gain_db(engine, 1000).first;
  set_linear_phase_eq(*engine, true);
  EXPECT_NEAR(chain_gain_db(engine, 1000, kLinearPhaseLatency).first, cascade, 0.1);

  // Switching restarts the filter, and an impulse arrives exactly 766 samples
  // later than through the cascade (the output stages add their own fixed
  // delay to both).
  auto impulse_position = [&] {
    std::vector<float> impulse(4096, 0.0f);
    impulse[2048] = 0.5f;
    const auto out = play(engine, impulse, impulse);
    const auto at = std::max_element(out.left.begin(), out.left.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return at - out.left.begin();
  };
  set_linear_phase_eq(*engine, false);
  const auto through_cascade = impulse_position();
  set_linear_phase_eq(*engine, true);
  EXPECT_EQ(impulse_position() - through_cascade, static_cast<long>(kLinearPhaseLatency));
}

TEST(EqChain, ARateChangeRedesignsEveryLayer) {
  auto shape = [](const EngineHandle& engine) {
    ASSERT_TRUE(apply_eq(*engine, profile_of({{1000, 6, 1, EqFilterType::peak}})).ok());
    ASSERT_TRUE(set_tinnitus_notch(*engine, 4000, 20, 3.5f, true).ok());
    ASSERT_TRUE(set_tone_layer(*engine, {{200, -5, 2, EqFilterType::peak}}).ok());
    ASSERT_TRUE(set_ear_eq(*engine, {}, {{500, -4, 1, EqFilterType::peak}}).ok());
  };
  auto switched = processing_engine(48000);
  shape(switched);
  prepare_for_output(*switched, 16000, 2);
  switched->state.mode = EngineMode::Processing;
  auto fresh = processing_engine(16000);
  shape(fresh);
  for (double f : {200.0, 500.0, 1000.0, 4000.0}) {
    const auto a = chain_gain_db(switched, f), b = chain_gain_db(fresh, f);
    EXPECT_NEAR(a.first, b.first, 0.01) << f;
    EXPECT_NEAR(a.second, b.second, 0.01) << f;
  }
}

// A layer changed while the redesign for a new rate was being made outside
// the mutex: the stale designs are not installed over it.
TEST(EqChain, ALayerChangedDuringARedesignIsKept) {
  auto engine = processing_engine(48000);
  ASSERT_TRUE(set_tone_layer(*engine, {{300, 6, 1, EqFilterType::peak}}).ok());
  EqRedesign redesign = prepare_eq_redesign(*engine, 16000, 2);
  ASSERT_TRUE(set_tone_layer(*engine, {{300, -6, 1, EqFilterType::peak}}).ok());
  {
    std::lock_guard lock(engine->mutex);
    engine->state.sample_rate = 16000;
    install_eq_redesign(engine->state, redesign);
  }
  EXPECT_NEAR(eq_gain_db(engine, 300).first, -6.0, 0.1);
}

TEST(EqChain, RenderingWithEveryLayerOnNeverAllocates) {
  auto engine = processing_engine();
  ASSERT_TRUE(apply_eq(*engine, profile_of({{100, 4, 1, EqFilterType::lowshelf},
                                            {3000, -3, 2, EqFilterType::peak}}))
                  .ok());
  ASSERT_TRUE(set_tinnitus_notch(*engine, 6000, 28, 3.5f, true).ok());
  ASSERT_TRUE(set_tone_layer(*engine, {{300, 2, 1, EqFilterType::peak}}).ok());
  ASSERT_TRUE(set_ear_eq(*engine, {{1000, 3, 1, EqFilterType::peak}}, {}).ok());
  const auto in = test::sine(440, 48000, 4096, 0.1);
  std::vector<float> interleaved(8192), out(8192);
  for (size_t i = 0; i < 4096; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = in[i];
  for (bool linear : {false, true}) {
    set_linear_phase_eq(*engine, linear);
    test::AllocationScope scope;
    push_captured_frames(CaptureTarget{engine, 2}, interleaved.data(), interleaved.size());
    render_output_block(OutputTarget{engine, 2, 48000.0f}, out.data(), out.size());
    EXPECT_EQ(scope.count(), 0u) << linear;
  }
}

TEST(EqChain, PreferenceVariantBecomesThePlaybackQueues) {
  auto engine = processing_engine();
  play_preference_variant(*engine, R"({"warmth":1})", 0, 250);
  EngineState& s = engine->state;
  EXPECT_EQ(s.mode, EngineMode::Playback);
  EXPECT_FALSE(s.playback_unity);
  EXPECT_EQ(s.playback_l.samples.size(), 12000u);
  EXPECT_EQ(
      s.playback_l.samples,
      render_preference_variant(parse_preference_settings(R"({"warmth":1})"), 0, 250, 48000).left);

  play_preference_variant(*engine, "not json", 0, 4'000'000);
  EXPECT_EQ(s.playback_l.samples.size(), 48000u * 60u);
}

}  // namespace
}  // namespace ondara

namespace ondara {
namespace {

TEST(BassEnhance, AmountIsClampedAndTheSwitchStored) {
  auto engine = processing_engine();
  for (auto [amount, enabled, stored] :
       {std::tuple{3.0f, true, 1.0f}, std::tuple{-1.0f, false, 0.0f},
        std::tuple{0.4f, true, 0.4f}}) {
    set_bass_enhance(*engine, amount, enabled);
    EXPECT_EQ(engine->state.bass_amount, stored);
    EXPECT_EQ(engine->state.bass_on, enabled);
  }
}

}  // namespace
}  // namespace ondara
