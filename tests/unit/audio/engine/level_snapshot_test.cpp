// Output meters and the level snapshot JSON.
#include "audio/engine/level_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/analysis/track_analyzer_push.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

// Plays a full-scale 1 kHz sine (through Playback, at unity) for 512 frames.
AudioLevels meter_sine(float volume, float amplitude = 1.0f) {
  auto engine = test::make_test_engine();
  EngineState& s = engine->state;
  const auto tone = test::sine(1000.0, 48000.0, 512, amplitude);
  // Playback mode reads the samples placed in the playback buffers below, so no capture has to be
  // fed first.
  s.mode = EngineMode::Playback;
  s.volume = volume;
  s.playback_l.samples = tone;
  s.playback_r.samples = tone;
  test::render_float(engine, 512);
  // Returned by value, so the readings outlive the engine that is destroyed here.
  return s.levels;
}

TEST(LevelSnapshot, FullScaleSineReadsMinusThreeDbAndFillsItsBand) {
  const AudioLevels lv = meter_sine(1.0f);
  // The meter maps -60..0 dBFS onto 0..1. A full-scale sine has an RMS of √0.5, or -3.01 dB, so it
  // reads (60 - 3.01) / 60 ≈ 0.950.
  EXPECT_NEAR(lv.rms_l, (20.0 * std::log10(std::sqrt(0.5)) + 60.0) / 60.0, 1e-3);
  EXPECT_NEAR(lv.rms_r, lv.rms_l, 1e-6);
  // The band holding 1 kHz reaches the top of the scale exactly, hence the equality without a
  // tolerance.
  EXPECT_EQ(lv.bands[3], 1.0f);
  EXPECT_LT(lv.bands[0], lv.bands[3]);
}

TEST(LevelSnapshot, MetersIgnoreTheVolumeDownToItsFloor) {
  const AudioLevels full = meter_sine(1.0f, 0.5f);
  // Half the volume halves the output, and the meter divides that back out, so both runs must read
  // alike up to rounding.
  const AudioLevels half = meter_sine(0.5f, 0.5f);
  EXPECT_NEAR(half.rms_l, full.rms_l, 1e-5);
  for (size_t b = 0; b < kLevelBands; ++b) EXPECT_NEAR(half.bands[b], full.bands[b], 1e-4);
  // Below 0.05 the normalisation stops at 0.05: 0.01 reads 20·log10(0.2) lower.
  const AudioLevels quiet = meter_sine(0.01f, 0.5f);
  // 0.01 / 0.05 = 0.2 is left after normalisation. That is -13.98 dB, or about 0.233 lower on the
  // 60 dB scale.
  EXPECT_NEAR(quiet.rms_l, full.rms_l + 20.0 * std::log10(0.2) / 60.0, 1e-4);
}

TEST(LevelSnapshot, SilenceReadsZero) {
  auto engine = test::make_test_engine();
  // A stale reading planted beforehand: finding zero afterwards proves that the 512 frames
  // completed a snapshot and overwrote it.
  engine->state.levels.rms_l = 0.5f;
  test::render_float(engine, 512);
  EXPECT_EQ(engine->state.levels.rms_l, 0.0f);
  EXPECT_EQ(engine->state.levels.bands[2], 0.0f);
}

// Frames fed in uneven runs read exactly as in one run per snapshot, and each
// snapshot measures only its own frames: a tone, then silence that reads zero.
TEST(LevelSnapshot, RunsAcrossSnapshotsMeasureOnlyTheirOwnFrames) {
  // The tone fills exactly one 512-frame snapshot and the zeros exactly the next.
  std::vector<float> left = test::sine(400.0, 48000.0, 512, 0.5);
  left.resize(1024, 0.0f);
  const std::vector<float> right = left;
  size_t first = 0;
  // Moves through the signal with the shared index `first`, which has to be reset to 0 before a
  // second engine is fed the same signal.
  const auto feed = [&](const EngineHandle& engine, size_t n) {
    feed_level_snapshot_frames(engine->state, &left[first], &right[first], n, 48000.0f);
    first += n;
  };
  auto whole = test::make_test_engine();
  feed(whole, 512);
  const AudioLevels tone = whole->state.levels;
  feed(whole, 512);
  const AudioLevels silence = whole->state.levels;
  EXPECT_GT(tone.bands[2], 0.5f);
  // Exact zeros: nothing of the tone's filter state may carry over the snapshot edge.
  EXPECT_EQ(silence.bands, (std::array<float, kLevelBands>{}));

  auto pieces = test::make_test_engine();
  first = 0;
  // The first four runs make 408 frames and the last takes the total to 664, so the edge at 512
  // falls inside it. The 152 silent frames beyond the edge belong to the next snapshot and must
  // not change the tone's readings.
  for (size_t n : {1, 300, 7, 100, 256}) feed(pieces, n);  // the last crosses the edge
  EXPECT_EQ(pieces->state.levels.bands, tone.bands);
  EXPECT_EQ(pieces->state.levels.rms_l, tone.rms_l);
  // 152 + 300 + 7 + 53 = 512 completes the second snapshot.
  for (size_t n : {300, 7, 53}) feed(pieces, n);
  EXPECT_EQ(pieces->state.levels.bands, silence.bands);
  EXPECT_EQ(pieces->state.levels.rms_l, silence.rms_l);
}

// The meters riding in the output analyser's loop (in uneven runs, across
// three snapshots) read exactly as when each is fed on its own.
TEST(LevelSnapshot, MetersInTheAnalysersLoopReadAsOnTheirOwn) {
  // Different tones and levels per channel, so swapped or mixed channels would show. 1600 frames
  // make three snapshots of 512 and leave 64 over.
  const std::vector<float> left = test::sine(400.0, 48000.0, 1600, 0.5);
  const std::vector<float> right = test::sine(3000.0, 48000.0, 1600, 0.25);
  auto apart = test::make_test_engine(), joint = test::make_test_engine();
  TrackAnalyzer apart_analyzer = TrackAnalyzer::create(), joint_analyzer = TrackAnalyzer::create();
  std::vector<AudioLevels> apart_levels, joint_levels;
  size_t first = 0;
  for (size_t n : {1, 300, 7, 100, 256, 511, 3, 256, 166}) {
    feed_level_snapshot_frames(apart->state, &left[first], &right[first], n, 48000.0f);
    apart_analyzer.push_frames(&left[first], &right[first], n);
    LevelSnapshotRun levels(joint->state, 48000.0f);
    joint_analyzer.push_frames_with(&left[first], &right[first], n, levels);
    // The run is finished after the analyser's loop and before the joint state is read or the next
    // run starts.
    levels.finish();
    first += n;
    // Detects a completed snapshot: without one the counter has grown by n and is at least n,
    // while after an edge it holds only the frames beyond it. In the 511-frame run, 152 + 511
    // wraps to 151, which is below 511.
    if (apart->state.snap_frames < n) {
      apart_levels.push_back(apart->state.levels);
      joint_levels.push_back(joint->state.levels);
    }
  }
  ASSERT_EQ(first, left.size());
  ASSERT_EQ(apart_levels.size(), 3u);
  // Guards against a hollow pass: the compared readings must hold real signal and not just equal
  // zeros.
  EXPECT_GT(apart_levels[1].bands[2], 0.5f);
  for (size_t k = 0; k < apart_levels.size(); ++k) {
    EXPECT_EQ(joint_levels[k].bands, apart_levels[k].bands) << k;
    EXPECT_EQ(joint_levels[k].rms_l, apart_levels[k].rms_l) << k;
    EXPECT_EQ(joint_levels[k].rms_r, apart_levels[k].rms_r) << k;
  }
  // The 64 leftover frames are compared too, through the counter and running sums of the
  // unfinished snapshot.
  EXPECT_EQ(joint->state.snap_frames, apart->state.snap_frames);
  EXPECT_EQ(joint->state.snap_s1, apart->state.snap_s1);
  EXPECT_EQ(joint->state.snap_sumsq, apart->state.snap_sumsq);
  // The sharing must not disturb the analyser either, so its own accumulators have to match
  // exactly.
  EXPECT_EQ(joint_analyzer.window.ll, apart_analyzer.window.ll);
  EXPECT_EQ(joint_analyzer.block_vocal, apart_analyzer.block_vocal);
}

TEST(LevelSnapshot, JsonIsWrittenByteForByte) {
  AudioLevels lv;
  lv.rms_l = 0.95f;
  lv.rms_r = 0.1f;
  // Covers the number format: whole values keep ".0", fractions use the shortest text that still
  // identifies the float, and very small values switch to an exponent.
  lv.bands = {0.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.3f, 0.0625f, 1e-7f};
  lv.proc_load = 0.0123f;
  lv.limiter_gr_db = 0.13f;
  lv.guard_cut_db = 0.0f;
  lv.stage_on = true;
  for (size_t i = 0; i < kStageBands; ++i) {
    lv.stage_gain_db[i] = static_cast<float>(i) - 3.0f;
    lv.stage_level_db[i] = 60.5f;
  }
  // JSON has no NaN or infinity, so both must come out as null. The last index checks this at the
  // end of an array as well.
  lv.stage_gain_db[4] = std::numeric_limits<float>::quiet_NaN();
  lv.stage_level_db[21] = std::numeric_limits<float>::infinity();
  JsonOut out;
  out.begin_array();
  out.u64(7);
  write_level_snapshot(lv, out);  // as one value among others
  out.end_array();
  EXPECT_EQ(out.text,
            "[7,{\"rms_l\":0.95,\"rms_r\":0.1,"
            "\"bands\":[0.0,1.0,0.5,0.25,0.125,0.3,0.0625,1e-7],"
            "\"proc_load\":0.0123,\"limiter_gr_db\":0.13,\"guard_cut_db\":0.0,\"stage_on\":true,"
            "\"stage_gain_db\":[-3.0,-2.0,-1.0,0.0,null,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,"
            "12.0,13.0,14.0,15.0,16.0,17.0,18.0],"
            "\"stage_level_db\":[60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,"
            "60.5,60.5,60.5,60.5,60.5,60.5,60.5,60.5,null]}]");

  // A default-constructed value still writes every key and both full arrays, so a reader sees the
  // same shape before any audio has played.
  JsonOut initial;
  write_level_snapshot(AudioLevels{}, initial);
  EXPECT_EQ(initial.text,
            "{\"rms_l\":0.0,\"rms_r\":0.0,\"bands\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"
            "\"proc_load\":0.0,\"limiter_gr_db\":0.0,\"guard_cut_db\":0.0,\"stage_on\":false,"
            "\"stage_gain_db\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,"
            "0.0,0.0,0.0,0.0,0.0,0.0],"
            "\"stage_level_db\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,"
            "0.0,0.0,0.0,0.0,0.0,0.0]}");
}

}  // namespace
}  // namespace ondara
