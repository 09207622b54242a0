// The hearing processors in the engine's chain, driven through the device
// callbacks and set through the engine operations the commands call.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"
#include "audio/hearing/hearing_controls.h"
#include "support/alloc_counter.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::amplitude_at;
using test::from_db;
using test::sine;
using test::to_db;

StageFit flat_fit() {
  StageFit fit;
  fit.spl_offset.assign(kHearingBands, 100.0f);
  fit.gains_l.assign(kHearingBands, {0, 0, 0, 0, 0});
  fit.gains_r = fit.gains_l;
  fit.mpo_l.assign(kHearingBands, 200.0f);
  fit.mpo_r = fit.mpo_l;
  fit.attack_ms = 10.0f;
  fit.release_ms = 100.0f;
  return fit;
}

using Stereo = test::StereoFrames;

// Plays the frames through capture and render, a device buffer at a time.
Stereo play(const EngineHandle& engine, const std::vector<float>& left,
            const std::vector<float>& right) {
  return test::play_through(engine, left, right, 256);
}

EngineHandle processing_engine(float rate = 48000.0f) {
  EngineHandle engine = test::make_test_engine(rate);
  engine->state.mode = EngineMode::Processing;
  return engine;
}

TEST(HearingChain, FlatFitDelaysTheChainBy512SamplesAndFillsTheStageMeters) {
  test::LogCapture log;
  EngineHandle plain = processing_engine(), staged = processing_engine();
  ASSERT_TRUE(set_hearing_stage(*staged, true, flat_fit(), std::nullopt).ok());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ondara/stage] on"});

  const std::vector<float> left = sine(2000.0, 48000.0, 9600, 0.1);
  const std::vector<float> right = sine(700.0, 48000.0, 9600, 0.1);
  const Stereo a = play(plain, left, right), b = play(staged, left, right);
  double worst = 0.0;
  for (size_t n = 0; n + 512 < a.left.size(); ++n) {
    worst = std::max(worst, std::fabs(double(b.left[n + 512]) - a.left[n]));
    worst = std::max(worst, std::fabs(double(b.right[n + 512]) - a.right[n]));
  }
  EXPECT_LT(worst, 1e-6);

  // The snapshot shows the stage: on, 0 dB everywhere, and the 2 kHz band's
  // level (−20 dBFS sine: −23 dB in the band, +100 dB offset).
  const AudioLevels& levels = staged->state.levels;
  EXPECT_TRUE(levels.stage_on);
  for (float g : levels.stage_gain_db) EXPECT_EQ(g, 0.0f);
  EXPECT_NEAR(levels.stage_level_db[13], 100.0 - 20.0 - 3.01, 0.1);
  EXPECT_FALSE(plain->state.levels.stage_on);
}

TEST(HearingChain, DialogueBoostAndAssistRunInTheChain) {
  const std::vector<float> tone = sine(1000.0, 48000.0, 24000, 0.1);
  std::vector<float> negated = tone;
  for (float& v : negated) v = -v;
  const auto level_db = [](const std::vector<float>& x) {
    return to_db(amplitude_at(std::span(x).last(9600), 1000.0, 48000.0));
  };

  EngineHandle plain = processing_engine(), boosted = processing_engine();
  ASSERT_TRUE(set_dialogue_boost(*boosted, 1.0f, true).ok());
  EXPECT_NEAR(
      level_db(play(boosted, tone, negated).left) - level_db(play(plain, tone, negated).left), -4.5,
      0.05);

  // The assist lifts a quiet tone while the hearing stage is off, and stands
  // aside while it is on.
  const std::vector<float> quiet = sine(1000.0, 48000.0, 24000, from_db(-50.0));
  EngineHandle assisted = processing_engine();
  set_hearing_assist(*assisted, {.gains_db = {10, 10, 10}, .enabled = true, .knee_db = -20.0f});
  EXPECT_GT(level_db(play(assisted, quiet, quiet).left) - level_db(quiet), 6.0);
  ASSERT_TRUE(set_hearing_stage(*assisted, true, flat_fit(), std::nullopt).ok());
  EXPECT_NEAR(level_db(play(assisted, quiet, quiet).left) - level_db(quiet), 0.0, 0.05);
}

TEST(HearingChain, ANewOutputRateRedesignsTheStageAndTheSpeechStage) {
  EngineHandle engine = processing_engine();
  ASSERT_TRUE(set_hearing_stage(*engine, true, flat_fit(), std::nullopt).ok());
  ASSERT_TRUE(set_speech_clarity_shape(*engine, {0, -60, 0, {{3000, 9, 2.0f}}}).ok());
  set_speech_clarity_amount(*engine, 1.0f);
  prepare_for_output(*engine, 44100.0f, 2);

  EngineHandle plain = processing_engine(44100.0f);

  const std::vector<float> tone = sine(3000.0, 44100.0, 3 * 44100, 0.05);
  const Stereo out = play(engine, tone, tone), reference = play(plain, tone, tone);
  // The clarity peak still lifts 3 kHz by 9 dB, and the stage measures the
  // 3150 Hz band at the new rate: a −26 dBFS sine lifted by 9 dB reads
  // −20 dB in the band, 80 dB SPL with the +100 dB offset.
  const auto level_db = [](const Stereo& x) {
    return to_db(amplitude_at(std::span(x.left).last(22050), 3000.0, 44100.0));
  };
  EXPECT_NEAR(level_db(out) - level_db(reference), 9.0, 0.02);
  EXPECT_NEAR(engine->state.levels.stage_level_db[15], 100.0 - 26.02 + 9.0 - 3.01, 0.2);
}

TEST(HearingChain, AnAssistSetAtAnotherRateWorksAsIfSetAtTheNewOne) {
  const HearingAssistSettings settings{
      .gains_db = {12, 8, 14}, .enabled = true, .mpo_db = std::vector<float>{-6, -8, -10}};
  EngineHandle moved = processing_engine(48000.0f), native = processing_engine(44100.0f);
  set_hearing_assist(*moved, settings);
  prepare_for_output(*moved, 44100.0f, 2);
  set_hearing_assist(*native, settings);
  std::vector<float> x = sine(200.0, 44100.0, 8820, 0.01);
  const std::vector<float> high = sine(5000.0, 44100.0, 8820, 0.3);
  for (size_t n = 0; n < x.size(); ++n) x[n] += high[n];
  EXPECT_EQ(play(moved, x, x).left, play(native, x, x).left);
}

TEST(HearingChain, RenderingWithEveryHearingProcessorOnDoesNotAllocate) {
  EngineHandle engine = processing_engine();
  ASSERT_TRUE(set_hearing_stage(*engine, true, flat_fit(), flat_fit()).ok());
  set_hearing_assist(*engine, {.gains_db = {10, 10, 10}, .enabled = true});
  ASSERT_TRUE(set_speech_clarity_shape(*engine, {2, -3, 0, {{3000, 6, 1.0f}}}).ok());
  set_speech_clarity_amount(*engine, 0.5f);
  const std::vector<float> tone = sine(440.0, 48000.0, 512, 0.3);
  std::vector<float> interleaved(1024), out(1024);
  for (size_t i = 0; i < 512; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = tone[i];
  const OutputTarget output{engine, 2, 48000.0f};
  const CaptureTarget capture{engine, 2};

  // A live call runs the call lane with its own stage, then its assist.
  EngineState& s = engine->state;
  s.call_mode_on = true;
  s.call_live_at = std::chrono::steady_clock::now() + std::chrono::hours(1);

  test::AllocationScope scope;
  for (int i = 0; i < 20; ++i) {
    // Alternate the stages and the assists.
    if (i == 10) s.hearing_stage.enabled = s.call_hearing_stage.enabled = false;
    for (float v : tone) {
      ring_push(s.call_l, v);
      ring_push(s.call_r, v);
    }
    push_captured_frames(capture, interleaved.data(), interleaved.size());
    render_output_block(output, out.data(), out.size());
  }
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace ondara
