/*
 * Feeds stereo samples to the engine's capture callback and pulls the result out of its render
 * callback on the calling thread, so a test decides how the two alternate. Samples cross the
 * engine interleaved and are split into left and right again at the end. Log collection is
 * separate: the installed sink appends to one process-wide vector under its own mutex, so captures
 * are meant to live one at a time.
 */
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <memory>
#include <mutex>

#include "audio/engine/rate_preparation.h"
#include "util/log.h"

namespace ondara::test {
namespace {

// The callbacks flush denormals on the thread that runs them, which in these
// tests is the test thread; each test gets the floating-point environment
// back as it found it, so threads started by later tests are not affected.
struct RestoreFloatEnvironment : testing::EmptyTestEventListener {
  fenv_t saved{};
  void OnTestStart(const testing::TestInfo&) override { fegetenv(&saved); }
  void OnTestEnd(const testing::TestInfo&) override { fesetenv(&saved); }
};
// Registers the listener during static initialisation, before a test can start. The listener list
// takes ownership of the object, so nothing here deletes it.
const bool float_environment_restored = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RestoreFloatEnvironment);
  return true;
}();

}  // namespace

EngineHandle make_test_engine(float rate, uint64_t channels) {
  EngineHandle engine = make_engine_state();
  prepare_for_output(*engine, rate, channels);
  return engine;
}

void capture_stereo(const EngineHandle& engine, std::span<const float> left,
                    std::span<const float> right) {
  std::vector<float> interleaved(left.size() * 2);
  for (size_t i = 0; i < left.size(); ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  push_captured_frames(CaptureTarget{engine, 2}, interleaved.data(), interleaved.size());
}

std::vector<float> render_float(const EngineHandle& engine, size_t frames, uint64_t channels) {
  std::vector<float> out(frames * channels);
  float rate = 0.0f;
  {
    // The lock covers only the read of the rate and is released before the render callback runs.
    std::lock_guard lock(engine->mutex);
    rate = engine->state.sample_rate;
  }
  render_output_block(OutputTarget{engine, channels, rate}, out.data(), out.size());
  return out;
}

StereoFrames play_through(const EngineHandle& engine, std::span<const float> left,
                          std::span<const float> right, size_t buffer_frames) {
  StereoFrames out;
  // The last buffer may be shorter: 1000 frames at 480 go through as 480, 480 and 40.
  // `buffer_frames` must not be zero, or `at` would never advance, and `right` must be at least as
  // long as `left`.
  for (size_t at = 0; at < left.size(); at += buffer_frames) {
    const size_t n = std::min(buffer_frames, left.size() - at);
    capture_stereo(engine, left.subspan(at, n), right.subspan(at, n));
    const std::vector<float> frames = render_float(engine, n);
    for (size_t i = 0; i < n; ++i) {
      out.left.push_back(frames[2 * i]);
      out.right.push_back(frames[2 * i + 1]);
    }
  }
  return out;
}

namespace {
std::mutex captured_mutex;
std::vector<std::string> captured;
}  // namespace

LogCapture::LogCapture(RoomTraces traces) {
  {
    std::lock_guard lock(captured_mutex);
    captured.clear();
  }
  log_set_sink([traces](std::string_view line) {
    if (traces == RoomTraces::Left && line.starts_with("[ondara/room] traced: ")) return;
    std::lock_guard lock(captured_mutex);
    captured.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  // Flushing first lets lines already queued reach this sink before it is removed.
  log_flush();
  log_set_sink(nullptr);
}

std::vector<std::string> LogCapture::lines() {
  // The flush must come before the lock: the sink takes the same mutex on the logger thread, so
  // waiting for the logger while holding it could deadlock.
  log_flush();
  std::lock_guard lock(captured_mutex);
  return captured;
}

}  // namespace ondara::test
