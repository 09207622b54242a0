// The level match window and the 3-second quality reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/engine/quality_report.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::capture_stereo;
using test::LogCapture;
using test::make_test_engine;
using test::render_float;

// Runs `blocks` full 256-frame processing blocks of a steady sine.
void run_blocks(const EngineHandle& engine, size_t blocks) {
  // Made once and reused for every block, so all blocks carry the same power and the level match
  // sees a constant ratio between its two paths.
  static const auto tone = test::sine(1000.0, 48000.0, 256, 0.1);
  for (size_t b = 0; b < blocks; ++b) {
    // Capture has to come first: it queues the 256 frames that the following render call
    // processes.
    capture_stereo(engine, tone, tone);
    render_float(engine, 256);
  }
}

// The chain path 6 dB below the bypass path (EQ pre-gain 0.5) makes the
// match raise its target by the most one window allows.
EngineHandle quiet_chain_engine() {
  auto engine = make_test_engine();
  EngineState& s = engine->state;
  // The state is set before the first block, so the very first measured frame already has the
  // level difference.
  s.mode = EngineMode::Processing;
  s.main_eq_on = true;
  s.eq_headroom_gain = 0.5f;
  return engine;
}

TEST(LevelMatch, WindowClosesAfter563FullBlocksAt48k) {
  auto engine = quiet_chain_engine();
  // A window needs 3 s, or 144000 frames at 48 kHz. 562 blocks give 143872 and fall short; block
  // 563 brings 144128 and closes it.
  run_blocks(engine, 562);
  EXPECT_EQ(engine->state.level_target, 1.0f);
  EXPECT_EQ(engine->state.match_frames, 562u * 256u);
  run_blocks(engine, 1);
  // The counter restarts from zero; the 128 frames past 144000 are not carried into the next
  // window.
  EXPECT_EQ(engine->state.match_frames, 0u);
  EXPECT_NEAR(engine->state.level_target, 1.188f, 1e-6);  // +1.5 dB, the step limit
}

TEST(LevelMatch, TrimFollowsTheTargetByPointThreePercentPerBlock) {
  auto engine = quiet_chain_engine();
  // Set directly, so no window has to close first. From 1.0 the trim must land on 1.003 after one
  // block instead of jumping to 2.0.
  engine->state.level_target = 2.0f;
  run_blocks(engine, 1);
  EXPECT_NEAR(engine->state.level_trim, 1.0f + 0.003f, 1e-7);
}

TEST(LevelMatch, AWindowAfterABypassBlockOnlySettles) {
  auto engine = quiet_chain_engine();
  // One bypassed block is enough to make the match hold. The next full window then ends with the
  // target still at 1.0 and the hold used up, and only the window after it may raise the target.
  engine->state.bypass = true;
  run_blocks(engine, 1);
  engine->state.bypass = false;
  run_blocks(engine, 563);  // the settling window
  EXPECT_EQ(engine->state.level_target, 1.0f);
  EXPECT_EQ(engine->state.match_hold, 0u);
  run_blocks(engine, 563);
  EXPECT_GT(engine->state.level_target, 1.1f);
}

TEST(LevelMatch, SilenceLeavesTheTargetAlone) {
  auto engine = quiet_chain_engine();
  const std::vector<float> silence(256, 0.0f);
  // 563 blocks complete a whole window, so the unchanged target is a decision made on silence and
  // not merely a window still open.
  for (int b = 0; b < 563; ++b) {
    capture_stereo(engine, silence, silence);
    render_float(engine, 256);
  }
  EXPECT_EQ(engine->state.level_target, 1.0f);
}

TEST(QualityReports, LinesAreWrittenExactly) {
  // Each case edits a fresh engine's state directly and renders no audio, so every expected number
  // follows from the setup and the fixed report window.
  struct Case {
    const char* name;
    void (*setup)(EngineState&);
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"quiet", [](EngineState&) {}, {}},
      {"load",
       [](EngineState& s) { s.proc_load = 0.625f; },
       {"[ondara/quality] audio thread load 62% of real time (over 100% drops audio)"}},
      {"queue",
       [](EngineState& s) {
         // Both queues count: (1000 + 1000) / 48000 s = 41.7 ms, printed as 42.
         for (int i = 0; i < 1000; ++i) ring_push(s.out_l, 0.0f);
         for (int i = 0; i < 1000; ++i) ring_push(s.capture_l, 0.0f);
       },
       {"[ondara/quality] engine queue 42 ms ahead of the device (head tracking leads by this)"}},
      {"level match up",
       [](EngineState& s) { s.level_trim = 1.1885022f; },
       {"[ondara/quality] level match +1.5 dB (processed path held at bypass loudness)"}},
      {"level match down",
       [](EngineState& s) { s.level_trim = 0.5f; },
       {"[ondara/quality] level match -6.0 dB (processed path held at bypass loudness)"}},
      {"limiter",
       [](EngineState& s) {
         // 0.75 prints as 0.8 at one decimal. The reported volume is volume times boost, 0.5 · 1.5
         // = 0.75, and a gain of 0.5 is -6.0 dB.
         s.limiter_gr_db = 0.75f;
         s.volume = 0.5f;
         s.boost = 1.5f;
         s.eq_headroom_gain = 0.5f;
       },
       {"[ondara/quality] limiter has been reducing peaks by up to 0.8 dB (eq headroom -6.0 dB, "
        "makeup 1.00, volume 0.75)"}},
      {"guard",
       [](EngineState& s) {
         s.guard_peak_db = 5.04f;
         // The programme level is a power, so it converts with 10·log10: 5e-5 gives -43 dBFS.
         s.loud_guard.program_level = 5e-5f;
       },
       {"[ondara/guard] on, turned down 5.0 dB in the last 3 s (program -43 dBFS, headroom 15 "
        "dB, out -23 dBFS)"}},
      {"guard off",
       [](EngineState& s) {
         // 1.25 is an exact tie and prints as 1.2, the even digit. The programme level is left at
         // its initial value and reads as -100 dBFS.
         s.guard_peak_db = 1.25f;
         s.loud_guard.enabled = false;
       },
       {"[ondara/guard] off, turned down 1.2 dB in the last 3 s (program -100 dBFS, headroom 15 "
        "dB, out -23 dBFS)"}},
      {"guard cut of 1 dB is not reported", [](EngineState& s) { s.guard_peak_db = 1.0f; }, {}},
      {"limiter working hard with the EQ on",
       [](EngineState& s) {
         // The trim is lowered first, by a factor of 0.944 or -0.5 dB, so the limiter line after
         // it already shows the new headroom.
         s.limiter_gr_db = 2.0f;
         s.main_eq_on = true;
       },
       {"[ondara/quality] limiter working hard; trimming EQ input to -0.5 dB",
        "[ondara/quality] limiter has been reducing peaks by up to 2.0 dB (eq headroom -0.5 dB, "
        "makeup 1.00, volume 1.00)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make_test_engine();
    c.setup(engine->state);
    LogCapture log;
    // Out: 144000 frames of power 0.005 per channel, −23 dBFS.
    write_quality_reports(engine->state, ReportWindow{144000 * 0.005 * 2, 144000});
    // The scene line (written on a new scene) has its own tests.
    std::vector<std::string> lines = log.lines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("[ondara/quality] scene: "); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(engine->state.guard_peak_db, 0.0f);  // reset at every report time
  }
}

TEST(QualityReports, EqInputTrimFallsStepwiseToHalf) {
  auto engine = make_test_engine();
  EngineState& s = engine->state;
  // Set once and never refreshed, so each of the fourteen reports still finds the limiter working
  // hard and takes another step.
  s.limiter_gr_db = 3.0f;
  s.main_eq_on = true;
  LogCapture log;
  std::vector<float> trims;
  for (int i = 0; i < 14; ++i) {
    // An empty window with zero frames is accepted; the trim depends on the limiter and EQ state
    // alone.
    write_quality_reports(s, ReportWindow{});
    trims.push_back(s.eq_input_trim);
  }
  EXPECT_NEAR(trims[0], 0.944f, 1e-6);
  EXPECT_NEAR(trims[1], 0.944f * 0.944f, 1e-6);
  // Twelve steps give 0.944^12 ≈ 0.501, still above the floor. The thirteenth would give 0.473 and
  // is held at exactly 0.5, where the value then stays.
  EXPECT_EQ(trims[12], 0.5f);
  EXPECT_EQ(trims[13], 0.5f);
}

TEST(QualityReports, ComeEveryThreeSecondsOfProcessedOutput) {
  auto engine = make_test_engine();
  engine->state.mode = EngineMode::Processing;
  // Trim and target are set together; with the target left at 1.0 the trim would drift up from 0.5
  // before the first report.
  engine->state.level_trim = engine->state.level_target = 0.5f;  // a report every time
  LogCapture log;
  // Only the level-match line is certain: the load line depends on how fast
  // this machine runs the blocks.
  auto level_lines = [&log] {
    // Counts lines that begin with the prefix; a match further inside a line would not count.
    size_t n = 0;
    for (const auto& line : log.lines())
      n += line.rfind("[ondara/quality] level match ", 0) == 0;
    return n;
  };
  run_blocks(engine, 562);
  EXPECT_EQ(level_lines(), 0u);
  run_blocks(engine, 1);
  ASSERT_EQ(level_lines(), 1u);
  run_blocks(engine, 563);
  EXPECT_EQ(level_lines(), 2u);
}

}  // namespace
}  // namespace ondara
