// The room reverb inside the processing chain: the worker's response for the
// initial room, heard after an impulse through the upmixed programme.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "audio/reverb/ir_synthesis.h"
#include "audio/reverb/ray_tracer.h"
#include "audio/spatial/room_operations.h"
#include "support/engine_fixture.h"
#include "support/signal.h"
#include "unit/audio/reverb/decay_measure.h"
#include "unit/audio/reverb/room_fixtures.h"

namespace ondara {
namespace {

constexpr float kChainRate = 48000.0f;
constexpr size_t kChainDelay = 319;  // the guard's and limiter's look-ahead
// Past the upmixed dry sound (its ambient delays reach 1204 frames).
constexpr size_t kTailStart = kChainDelay + 2000;

TEST(ReverbChain, AnImpulseLeavesTheInstalledResponsesTail) {
  test::LogCapture log{test::LogCapture::RoomTraces::Kept};
  auto engine = test::make_test_engine(kChainRate);
  EngineState& s = engine->state;
  s.mode = EngineMode::Processing;
  s.spatial.upmixer.mode = UpmixMode::Natural;
  const RoomScene scene{test::initial_room(), s.spatial.upmixer.hrtf, kChainRate, 0.0f, 0.25f};
  ASSERT_TRUE(s.spatial.reverb.room);
  s.spatial.reverb.room->scenes()->send(scene);
  ASSERT_TRUE(s.spatial.reverb.room->link()->wait_posted(1, std::chrono::seconds(60)));
  const std::regex traced_line(
      R"(\[ondara/room\] traced: rt60 1\.(5[5-9]|6[01]) s at 500 Hz, (0\.9[5-9]|1\.0[01]) s at 2 kHz, )"
      R"(trace \d+ ms, synth \d+ ms, ir 1\.6[0-6] s, 305 partitions)");
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return std::regex_match(l, traced_line); }),
            1)
      << ::testing::PrintToString(lines);

  const TraceResult traced = trace_room(*scene.geometry);
  const SynthesizedResponse response = synthesize_room_ir(
      traced.histogram, traced.earliest_bin, scene.hrtf->directions, {kChainRate, 0.0f, 0.25f});
  const size_t frames = kChainDelay + kPartitionSize + response.left.size();
  std::vector<float> impulse(frames, 0.0f);
  impulse[0] = 0.5f;

  const test::StereoFrames out = test::play_through(engine, impulse, impulse, 1024);
  const std::vector<float> tail(out.left.begin() + kTailStart, out.left.end());
  const std::vector<float> expected(response.left.begin() + (kTailStart - kChainDelay - kPartitionSize),
                                    response.left.end());
  const double heard = test::t30(tail, 500.0, kChainRate), installed = test::t30(expected, 500.0, kChainRate);
  EXPECT_NEAR(heard, installed, 0.1 * installed);
  const double wet_level = test::rms(tail);
  EXPECT_GT(wet_level, 1e-4);

  // The reverb amount gates the step: the dry sound has no such tail (past
  // the room's early reflections, which reach 17 m plus a filter).
  set_reverb_amount(*engine, 0.02f);
  EXPECT_EQ(s.spatial.room.reverb_amount, 0.02f);
  constexpr size_t kPastReflections = kTailStart + 1024;
  impulse.resize(kPastReflections + 12000);
  const test::StereoFrames dry = test::play_through(engine, impulse, impulse, 1024);
  EXPECT_LT(test::rms(std::span(dry.left).subspan(kPastReflections)), 1e-3 * wet_level);
}

}  // namespace
}  // namespace ondara
