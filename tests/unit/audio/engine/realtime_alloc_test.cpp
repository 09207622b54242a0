// The device callbacks must never allocate: every mode, every sample format,
// the capture path and the report lines, under an allocation counter.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/stream_callbacks.h"
#include "support/alloc_counter.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

TEST(RealtimeCallbacks, NeverAllocate) {
  auto engine = test::make_test_engine();
  EngineState& s = engine->state;
  // Make every report line due at every report time, and report often.
  s.sample_rate = 1000.0f;
  s.proc_load = 50.0f;
  s.level_trim = s.level_target = 0.5f;
  s.limiter_gr_db = 3.0f;
  s.main_eq_on = true;
  s.bass_on = true;
  s.bass_amount = 0.5f;
  s.playback_l.samples.assign(4096, 0.25f);
  s.playback_r.samples.assign(4096, 0.25f);

  const auto tone = test::sine(440.0, 48000.0, 480);
  std::vector<float> f32(960);
  std::vector<int16_t> i16(960);
  std::vector<uint16_t> u16(960);
  for (size_t i = 0; i < 480; ++i) {
    f32[2 * i] = f32[2 * i + 1] = tone[i];
    i16[2 * i] = i16[2 * i + 1] = to_device_sample<int16_t>(tone[i]);
    u16[2 * i] = u16[2 * i + 1] = to_device_sample<uint16_t>(tone[i]);
  }
  std::vector<float> out_f(1024);
  std::vector<int16_t> out_i(1024);
  std::vector<uint16_t> out_u(1024);
  const OutputTarget output{engine, 2, 48000.0f};
  const CaptureTarget capture{engine, 2};
  test::LogCapture log;

  test::AllocationScope scope;
  for (EngineMode mode :
       {EngineMode::Processing, EngineMode::Idle, EngineMode::Tone, EngineMode::Playback}) {
    s.mode = mode;
    for (int i = 0; i < 8; ++i) {
      s.bypass = i % 4 == 3;
      push_captured_frames(capture, f32.data(), f32.size());
      push_captured_frames(capture, i16.data(), i16.size());
      push_captured_frames(capture, u16.data(), u16.size());
      render_output_block(output, out_f.data(), out_f.size());
      render_output_block(output, out_i.data(), out_i.size());
      render_output_block(output, out_u.data(), out_u.size());
    }
  }
  on_output_stream_error("server lost");
  EXPECT_EQ(scope.count(), 0u);
  output_stream_failed.store(false);
  EXPECT_FALSE(log.lines().empty());  // the reports did run
}

}  // namespace
}  // namespace ondara
