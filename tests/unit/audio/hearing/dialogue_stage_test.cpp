// The dialogue and speech-clarity stage measured with mid-only (L = R) and
// side-only (L = −R) tones.
#include "audio/hearing/dialogue_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/eq/biquad_design.h"
#include "audio/eq/main_eq_design.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::amplitude_at;
using test::from_db;
using test::sine;
using test::to_db;

enum class Part { mid, side };

// Steady-state change of a mid-only or side-only tone through the stage, in
// dB, measured on the left channel after `settle` seconds.
double response_db(DialogueStage& stage, double freq, Part part, double rate, double settle = 0.2) {
  const size_t frames = static_cast<size_t>((settle + 0.2) * rate);
  const size_t tail = static_cast<size_t>(0.2 * rate);
  std::vector<float> left = sine(freq, rate, frames, 0.25), right = left;
  if (part == Part::side)
    for (float& v : right) v = -v;
  const std::vector<float> dry = left;
  stage.process_block(left.data(), right.data(), frames);
  const std::span<const float> in(dry.end() - tail, dry.end());
  const std::span<const float> out(left.end() - tail, left.end());
  return to_db(amplitude_at(out, freq, rate) / amplitude_at(in, freq, rate));
}

// The voice shape of the dialogue preset for amount x, at `rate`, measured
// from the designed peaking sections: what a mid-only tone should gain on top
// of the flat +4x (mid) − x (makeup) dB.
double voice_shape_db(double x, double freq, double rate, double top_centre = 4200.0) {
  std::vector<BiquadCoeffs> sections;
  const double bands[3][3] = {{280.0, -2.5, 1.0}, {2600.0, 3.5, 1.1}, {top_centre, 2.0, 1.6}};
  for (const auto& b : bands)
    sections.push_back(*design_biquad(BiquadKind::peaking, float(b[1] * x), float(rate),
                                      float(b[0]), float(b[2])));
  return to_db(cascade_magnitude(sections, float(2.0 * std::numbers::pi * freq / rate)));
}

TEST(DialogueStage, BoostLowersSideAndShapesMidByTheAmount) {
  struct Case {
    float amount;
    double rate;
    double x;  // the amount as clamped
    double top_centre;
  } cases[] = {{1.0f, 48000.0, 1.0, 4200.0},
               {1.5f, 48000.0, 1.0, 4200.0},
               {0.5f, 44100.0, 0.5, 4200.0},
               {1.0f, 8000.0, 1.0, 3999.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amount << " at " << c.rate);
    DialogueStage stage;
    ASSERT_TRUE(stage.set_dialogue_boost(c.amount, true, float(c.rate)).ok());
    // Side: −3.5x dB, then the −x dB makeup.
    EXPECT_NEAR(response_db(stage, 1000.0, Part::side, c.rate), -4.5 * c.x, 0.05);
    for (const double f : {150.0, 280.0, 1000.0, 2600.0, 3500.0}) {
      SCOPED_TRACE(f);
      EXPECT_NEAR(response_db(stage, f, Part::mid, c.rate),
                  3.0 * c.x + voice_shape_db(c.x, f, c.rate, c.top_centre), 0.05);
    }
  }
}

TEST(DialogueStage, BoostSwitchesOffWithoutAmountOrWhenDisabled) {
  for (const auto& [amount, enabled] : {std::pair{1.0f, false}, {0.0f, true}, {-0.3f, true}}) {
    SCOPED_TRACE(amount);
    DialogueStage stage;
    ASSERT_TRUE(stage.set_dialogue_boost(1.0f, true, 48000.0f).ok());
    ASSERT_TRUE(stage.set_dialogue_boost(amount, enabled, 48000.0f).ok());
    EXPECT_FALSE(stage.active);
    std::vector<float> left = sine(1000.0, 48000.0, 4800, 0.5), right = left;
    const std::vector<float> dry = left;
    stage.process_block(left.data(), right.data(), left.size());
    EXPECT_EQ(left, dry);
  }
}

ClarityShape shape(float mid_db, float side_db, float makeup_db,
                   std::vector<std::array<float, 3>> bands = {}) {
  return ClarityShape{mid_db, side_db, makeup_db, std::move(bands)};
}

TEST(DialogueStage, ClarityShapeSetsTheMidAndSideResponseWithinItsLimits) {
  constexpr double kRate = 48000.0;
  struct Case {
    const char* name;
    ClarityShape shape;
    double freq;
    Part part;
    double expect_db;
  } cases[] = {
      {"band lifts mid", shape(2, -4, -1, {{3000, 6, 1.0f}}), 3000.0, Part::mid, 7.0},
      {"side untouched by bands", shape(2, -4, -1, {{3000, 6, 1.0f}}), 3000.0, Part::side, -5.0},
      {"mid gain held at +12", shape(20, 0, 0), 1000.0, Part::mid, 12.0},
      {"side gain held at −12", shape(0, -30, 0), 1000.0, Part::side, -12.0},
      {"band gain held at +12", shape(0, 0, 0, {{1000, 18, 1.0f}}), 1000.0, Part::mid, 12.0},
      {"band below 20 Hz designed at 20 Hz", shape(0, 0, 0, {{10, 12, 1.0f}}), 20.0, Part::mid,
       12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogueStage stage;
    ASSERT_TRUE(stage.set_speech_clarity_shape(c.shape, float(kRate)).ok());
    stage.set_speech_clarity_amount(1.0f);
    EXPECT_NEAR(response_db(stage, c.freq, c.part, kRate, 3.0), c.expect_db, 0.05);
  }

  // Q is held to 0.3…4: a 0.1 behaves as 0.3 and a 9 as 4.
  struct Width {
    float q;
    float as_q;
  } widths[] = {{0.1f, 0.3f}, {9.0f, 4.0f}};
  for (const Width& w : widths) {
    SCOPED_TRACE(w.q);
    DialogueStage asked, held;
    ASSERT_TRUE(
        asked.set_speech_clarity_shape(shape(0, 0, 0, {{2000, 9, w.q}}), float(kRate)).ok());
    ASSERT_TRUE(
        held.set_speech_clarity_shape(shape(0, 0, 0, {{2000, 9, w.as_q}}), float(kRate)).ok());
    asked.set_speech_clarity_amount(1.0f);
    held.set_speech_clarity_amount(1.0f);
    EXPECT_NEAR(response_db(asked, 1500.0, Part::mid, kRate, 3.0),
                response_db(held, 1500.0, Part::mid, kRate, 3.0), 0.01);
  }
}

TEST(DialogueStage, ClarityAmountBlendsWithARampOf400Milliseconds) {
  constexpr double kRate = 48000.0;
  DialogueStage stage;
  // +8 dB on a 3 kHz mid tone when fully wet.
  ASSERT_TRUE(stage.set_speech_clarity_shape(shape(2, 0, 0, {{3000, 6, 1.0f}}), float(kRate)).ok());

  // Until an amount arrives the stage is dry, sample for sample.
  std::vector<float> left = sine(3000.0, kRate, 24000, 0.25), right = left;
  const std::vector<float> dry = left;
  stage.process_block(left.data(), right.data(), left.size());
  EXPECT_EQ(left, dry);

  // Half wet: half the dry tone plus half the shaped one (in phase at the
  // band's centre).
  stage.set_speech_clarity_amount(0.5f);
  EXPECT_NEAR(response_db(stage, 3000.0, Part::mid, kRate, 3.0), to_db(0.5 + 0.5 * from_db(8.0)),
              0.05);

  // From half to fully wet: after 400 ms the mix has come 63 % of the way.
  stage.set_speech_clarity_amount(1.0f);
  const size_t frames = static_cast<size_t>(1.2 * kRate);
  std::vector<float> l2 = sine(3000.0, kRate, frames, 0.25), r2 = l2;
  stage.process_block(l2.data(), r2.data(), frames);
  const double start = 0.5 + 0.5 * from_db(8.0), end = from_db(8.0);
  const double at_63 = start + (end - start) * (1.0 - std::exp(-1.0));
  size_t crossed = 0;
  for (size_t at = 0; at + 480 <= frames; at += 48) {
    const double a = amplitude_at(std::span<const float>(l2).subspan(at, 480), 3000.0, kRate);
    if (a / 0.25 >= at_63) {
      crossed = at + 240;  // the middle of the measured window
      break;
    }
  }
  EXPECT_NEAR(double(crossed) / kRate, 0.4, 0.02);

  // A new shape for the running stage keeps its mix and target (a restarted
  // stage would sit dry at 0 dB).
  ASSERT_TRUE(stage.set_speech_clarity_shape(shape(-6, 0, 0), float(kRate)).ok());
  EXPECT_NEAR(response_db(stage, 1000.0, Part::mid, kRate, 3.0), -6.0, 0.05);
}

TEST(DialogueStage, AmountAfterOnlyTheBoostLeavesTheMixAlone) {
  DialogueStage stage;
  ASSERT_TRUE(stage.set_dialogue_boost(1.0f, true, 48000.0f).ok());
  stage.set_speech_clarity_amount(0.0f);
  EXPECT_NEAR(response_db(stage, 1000.0, Part::side, 48000.0), -4.5, 0.05);
}

TEST(DialogueStage, ANewRateRedesignsTheInstalledPreset) {
  DialogueStage stage;
  ASSERT_TRUE(stage.set_speech_clarity_shape(shape(0, 0, 0, {{3000, 9, 2.0f}}), 48000.0f).ok());
  stage.set_speech_clarity_amount(1.0f);
  stage.redesign(44100.0f);
  EXPECT_NEAR(response_db(stage, 3000.0, Part::mid, 44100.0, 3.0), 9.0, 0.05);

  DialogueStage boost;
  ASSERT_TRUE(boost.set_dialogue_boost(1.0f, true, 48000.0f).ok());
  boost.redesign(16000.0f);
  EXPECT_NEAR(response_db(boost, 2600.0, Part::mid, 16000.0),
              3.0 + voice_shape_db(1.0, 2600.0, 16000.0), 0.05);
}

}  // namespace
}  // namespace ondara
