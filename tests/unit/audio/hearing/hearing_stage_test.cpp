// The hearing stage measured with steady tones and level steps: its delay, the
// static input/output curve a fit prescribes, the output limit, the level
// follower's times, and the fit's checks.
#include "audio/hearing/hearing_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::amplitude_at;
using test::from_db;
using test::sine;
using test::to_db;

constexpr double kStageRate = 48000.0;
constexpr size_t kBand2k = 13;  // index of the 2 kHz band
// A full-scale sine in a band reads −3.01 dB before the offset.
constexpr double kSplOffset = 100.0;
constexpr double kSineToBandDb = -3.0103;

StageFit uniform_fit(std::vector<float> left_row, std::vector<float> right_row, float mpo_l,
                     float mpo_r, float attack_ms = 10.0f, float release_ms = 100.0f) {
  StageFit fit;
  fit.spl_offset.assign(kHearingBands, static_cast<float>(kSplOffset));
  fit.gains_l.assign(kHearingBands, left_row);
  fit.gains_r.assign(kHearingBands, right_row);
  fit.mpo_l.assign(kHearingBands, mpo_l);
  fit.mpo_r.assign(kHearingBands, mpo_r);
  fit.attack_ms = attack_ms;
  fit.release_ms = release_ms;
  return fit;
}

StageFit flat_stage_fit() { return uniform_fit({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 200.0f, 200.0f); }

HearingStage stage_with(const StageFit& fit) {
  HearingStage stage = HearingStage::create(static_cast<float>(kStageRate));
  EXPECT_TRUE(stage.set_fit(true, fit).ok());
  return stage;
}

void run(HearingStage& stage, std::vector<float>& left, std::vector<float>& right) {
  for (size_t start = 0; start < left.size(); start += 256) {
    const size_t n = std::min<size_t>(256, left.size() - start);
    stage.process_block(left.data() + start, right.data() + start, n);
  }
}

// Amplitude of a sine whose band level is `spl` dB SPL.
double amplitude_for_spl(double spl) { return from_db(spl - kSplOffset - kSineToBandDb); }
double spl_of_amplitude(double amplitude) { return to_db(amplitude) + kSineToBandDb + kSplOffset; }

TEST(HearingStage, FlatFitPassesTheInputDelayedByExactly512Samples) {
  HearingStage stage = stage_with(flat_stage_fit());
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  const size_t frames = 12000;
  std::vector<float> in_l(frames), in_r(frames);
  for (size_t n = 0; n < frames; ++n) {
    in_l[n] = noise(rng);
    in_r[n] = noise(rng);
  }
  std::vector<float> out_l = in_l, out_r = in_r;
  run(stage, out_l, out_r);
  // Before the first input sample arrives there is only transform rounding.
  EXPECT_LT(test::peak(std::span<const float>(out_l).first(512)), 1e-7);
  EXPECT_LT(test::peak(std::span<const float>(out_r).first(512)), 1e-7);
  double worst = 0.0;
  for (size_t n = 0; n + 512 < frames; ++n) {
    worst = std::max(worst, std::fabs(double(out_l[n + 512]) - in_l[n]));
    worst = std::max(worst, std::fabs(double(out_r[n + 512]) - in_r[n]));
  }
  EXPECT_LT(worst, 2e-6);
}

// Tones at the centres around 2 kHz, each at `spl`, so that every band the
// 2 kHz bins draw on sees the same level.
constexpr double kToneCentres[] = {1250.0, 1600.0, 2000.0, 2500.0, 3150.0};

std::vector<float> band_tones(double spl, size_t frames) {
  std::vector<float> x(frames, 0.0f);
  for (const double f : kToneCentres) {
    const std::vector<float> tone = sine(f, kStageRate, frames, amplitude_for_spl(spl), f / 1000.0);
    for (size_t n = 0; n < frames; ++n) x[n] += tone[n];
  }
  return x;
}

TEST(HearingStage, SteadyTonesFollowTheFitAndNeverExceedTheOutputLimit) {
  // +20 dB for soft input down to 0 dB for loud input in the left ear, with
  // an 85 dB SPL output limit; the right ear is flat and unlimited.
  const StageFit fit =
      uniform_fit({20, 15, 10, 5, 0}, {0, 0, 0, 0, 0}, 85.0f, 200.0f, 10.0f, 50.0f);
  struct Case {
    double spl;
    double expect_gain_db;
  } cases[] = {
      {10.0, 0.0},   {20.0, 10.0},  {30.0, 20.0}, {40.0, 16.667}, {52.5, 12.5},  {60.0, 10.0},
      {70.0, 6.667}, {80.0, 3.333}, {84.0, 1.0},  {90.0, -5.0},   {95.0, -10.0},
  };
  const size_t frames = 36000, tail = 9600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spl);
    HearingStage stage = stage_with(fit);
    std::vector<float> left = band_tones(c.spl, frames), right = left;
    run(stage, left, right);
    const std::span<const float> out_l(left.end() - tail, left.end());
    const std::span<const float> out_r(right.end() - tail, right.end());
    const double out_spl_l = spl_of_amplitude(amplitude_at(out_l, 2000.0, kStageRate));
    const double out_spl_r = spl_of_amplitude(amplitude_at(out_r, 2000.0, kStageRate));
    EXPECT_NEAR(out_spl_l - c.spl, c.expect_gain_db, 0.1);
    EXPECT_LE(out_spl_l, 85.0 + 0.02);
    EXPECT_NEAR(out_spl_r, c.spl, 0.02);
    // The stage's own meters: the band's level, and the mean of the ears.
    EXPECT_NEAR(stage.band_level_db[kBand2k], c.spl, 0.05);
    EXPECT_NEAR(stage.mean_gain_db()[kBand2k], c.expect_gain_db / 2.0, 0.05);
  }
}

// The 2 kHz band's level meter, read after every hop, while the input steps
// from 50 to 80 dB SPL and back.
struct StepTrace {
  std::vector<float> levels;
  size_t step_up_hop;
  size_t step_down_hop;
};

StepTrace trace_level_steps(HearingStage& stage) {
  const size_t segment = 48000;  // 1 s per level, a whole number of hops
  std::vector<float> x;
  for (const double spl : {50.0, 80.0, 50.0}) {
    const std::vector<float> part = band_tones(spl, segment);
    x.insert(x.end(), part.begin(), part.end());
  }
  StepTrace trace{{}, segment / HearingStage::kHop, 2 * segment / HearingStage::kHop};
  std::vector<float> right = x;
  for (size_t start = 0; start < x.size(); start += HearingStage::kHop) {
    stage.process_block(x.data() + start, right.data() + start, HearingStage::kHop);
    trace.levels.push_back(stage.band_level_db[kBand2k]);
  }
  return trace;
}

// Time constant of the level's approach to `target`, in ms, from its error
// after the step has wholly entered the 512-sample frame.
double time_constant_ms(const std::vector<float>& levels, size_t step_hop, double target) {
  const size_t first = step_hop + HearingStage::kFrame / HearingStage::kHop;
  const double e0 = std::fabs(levels[first] - target);
  size_t last = first;
  while (last + 1 < levels.size() && std::fabs(levels[last + 1] - target) > e0 * 0.2) ++last;
  const double e1 = std::fabs(levels[last] - target);
  const double seconds = double(last - first) * HearingStage::kHop / kStageRate;
  return 1000.0 * seconds / std::log(e0 / e1);
}

TEST(HearingStage, LevelFollowerAttacksAndReleasesWithTheFitsTimes) {
  struct Case {
    float attack_ms;
    float release_ms;
  } cases[] = {{5.0f, 50.0f}, {20.0f, 300.0f}, {60.0f, 120.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attack_ms);
    HearingStage stage = stage_with(uniform_fit({20, 15, 10, 5, 0}, {20, 15, 10, 5, 0}, 120.0f,
                                                120.0f, c.attack_ms, c.release_ms));
    const StepTrace trace = trace_level_steps(stage);
    EXPECT_NEAR(time_constant_ms(trace.levels, trace.step_up_hop, 80.0), c.attack_ms,
                0.1 * c.attack_ms);
    EXPECT_NEAR(time_constant_ms(trace.levels, trace.step_down_hop, 50.0), c.release_ms,
                0.1 * c.release_ms);
  }
}

TEST(HearingStage, BlockAndSampleProcessingAgreeAndNothingOnTheAudioPathAllocates) {
  const StageFit fit =
      uniform_fit({20, 15, 10, 5, 0}, {10, 10, 5, 0, -5}, 90.0f, 95.0f, 5.0f, 200.0f);
  HearingStage by_block = stage_with(fit), by_sample = stage_with(fit);
  std::vector<float> left = band_tones(40.0, 6000), right = band_tones(75.0, 6000);
  std::vector<float> block_l = left, block_r = right;
  {
    test::AllocationScope scope;
    for (size_t start = 0; start < left.size(); start += 97)
      by_block.process_block(block_l.data() + start, block_r.data() + start,
                             std::min<size_t>(97, left.size() - start));
    for (size_t n = 0; n < left.size(); ++n) {
      const auto [l, r] = by_sample.process(left[n], right[n]);
      left[n] = l;
      right[n] = r;
    }
    by_sample.design(22050.0f);  // a new rate rebuilds tables in place
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(left, block_l);
  EXPECT_EQ(right, block_r);
}

TEST(HearingStage, FitsOfTheWrongShapeAreRefusedWithTheirTextAndChangeNothing) {
  const std::string per_band = "hearing stage: expected 22 finite values per band";
  const std::string gains = "hearing stage: gains must be 22 bands by 5 levels";
  const std::string times = "hearing stage: attack and release must be finite";
  struct Case {
    const char* name;
    void (*spoil)(StageFit&);
    const std::string& text;
  } cases[] = {
      {"short offsets", [](StageFit& f) { f.spl_offset.pop_back(); }, per_band},
      {"NaN left limit", [](StageFit& f) { f.mpo_l[3] = NAN; }, per_band},
      {"infinite right limit", [](StageFit& f) { f.mpo_r[21] = INFINITY; }, per_band},
      {"short gain row", [](StageFit& f) { f.gains_l[4].pop_back(); }, gains},
      {"missing right band", [](StageFit& f) { f.gains_r.pop_back(); }, gains},
      {"NaN gain", [](StageFit& f) { f.gains_r[0][2] = NAN; }, gains},
      {"short row and short offsets",
       [](StageFit& f) {
         f.gains_l[4].pop_back();
         f.spl_offset.pop_back();
       },
       per_band},
      {"NaN attack", [](StageFit& f) { f.attack_ms = NAN; }, times},
      {"infinite release", [](StageFit& f) { f.release_ms = INFINITY; }, times},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HearingStage stage = stage_with(flat_stage_fit());
    StageFit bad = uniform_fit({9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, 100.0f, 100.0f);
    c.spoil(bad);
    const Result<void> result = stage.set_fit(false, bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), c.text);
    EXPECT_TRUE(stage.enabled);
    EXPECT_EQ(stage.fit->gains_l[0][0], 0.0f);
  }
}

TEST(HearingStage, SwitchingOnRestartsTheHistoryButARefitDoesNot) {
  HearingStage stage = HearingStage::create(static_cast<float>(kStageRate));
  // Enabled without a fit stays off; attack 0 ms is accepted.
  ASSERT_TRUE(stage.set_fit(true, std::nullopt).ok());
  EXPECT_FALSE(stage.enabled);
  StageFit fit = uniform_fit({20, 15, 10, 5, 0}, {20, 15, 10, 5, 0}, 120.0f, 120.0f, 0.0f, 100.0f);
  ASSERT_TRUE(stage.set_fit(true, fit).ok());
  EXPECT_TRUE(stage.enabled);

  std::vector<float> left = band_tones(80.0, 9600), right = left;
  run(stage, left, right);
  EXPECT_NEAR(stage.band_level_db[kBand2k], 80.0, 0.3);
  // A new fit for the running stage keeps the measured level.
  fit.gains_l.assign(kHearingBands, {0, 0, 0, 0, 0});
  ASSERT_TRUE(stage.set_fit(true, fit).ok());
  EXPECT_NEAR(stage.band_level_db[kBand2k], 80.0, 0.3);
  // Off, then on again: the level starts over at 60 dB SPL and the first hop
  // of output is silent.
  ASSERT_TRUE(stage.set_fit(false, fit).ok());
  ASSERT_TRUE(stage.set_fit(true, fit).ok());
  EXPECT_EQ(stage.band_level_db[kBand2k], 60.0f);
  std::vector<float> l2 = band_tones(80.0, 128), r2 = l2;
  run(stage, l2, r2);
  EXPECT_EQ(test::peak(l2), 0.0);
}

TEST(HearingStage, CommandBodySetsBothStagesLogsTheirStateAndRefusesBadFitsWhole) {
  test::LogCapture log;
  std::vector<std::string> expected_lines;
  HearingStage main_stage = HearingStage::create(static_cast<float>(kStageRate));
  HearingStage call_stage = HearingStage::create(static_cast<float>(kStageRate));
  struct Case {
    bool enabled;
    bool fit;
    bool call_fit;
    const char* line;
  } cases[] = {
      {true, true, false, "[ondara/stage] on"},
      {true, true, true, "[ondara/stage] on, calls on"},
      {false, true, true, "[ondara/stage] off"},
      {true, false, false, "[ondara/stage] off"},
      {true, false, true, "[ondara/stage] off, calls on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result<void> result = set_hearing_stages(
        main_stage, call_stage, c.enabled, c.fit ? std::optional(flat_stage_fit()) : std::nullopt,
        c.call_fit ? std::optional(flat_stage_fit()) : std::nullopt);
    ASSERT_TRUE(result.ok());
    expected_lines.push_back(c.line);
    EXPECT_EQ(log.lines(), expected_lines);
  }

  // A bad call fit leaves the main stage as it was, and nothing is logged.
  ASSERT_TRUE(set_hearing_stages(main_stage, call_stage, true, flat_stage_fit(), std::nullopt).ok());
  expected_lines.push_back("[ondara/stage] on");
  StageFit bad = flat_stage_fit();
  bad.release_ms = NAN;
  StageFit other = uniform_fit({5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}, 100.0f, 100.0f);
  const Result<void> refused = set_hearing_stages(main_stage, call_stage, false, other, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "hearing stage: attack and release must be finite");
  EXPECT_TRUE(main_stage.enabled);
  EXPECT_EQ(main_stage.fit->gains_l[0][0], 0.0f);
  EXPECT_EQ(log.lines(), expected_lines);
}

}  // namespace
}  // namespace ondara
