#pragma once
// Drives the engine's device callbacks directly, buffer by buffer, for tests
// of the block driver, the capture rings and the meters.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/engine/stream_callbacks.h"

namespace ondara::test {

// A fresh engine state prepared as if a 48 kHz device with `channels`
// channels had been opened.
EngineHandle make_test_engine(float rate = 48000.0f, uint64_t channels = 2);

// Appends stereo frames through the float capture callback.
void capture_stereo(const EngineHandle& engine, std::span<const float> left,
                    std::span<const float> right);

// Renders `frames` device frames in float and returns them interleaved.
std::vector<float> render_float(const EngineHandle& engine, size_t frames, uint64_t channels = 2);

struct StereoFrames {
  std::vector<float> left, right;
};

// Plays `left`/`right` through capture and render, `buffer_frames` device
// frames at a time, and returns what the device received.
StereoFrames play_through(const EngineHandle& engine, std::span<const float> left,
                          std::span<const float> right, size_t buffer_frames);

// Collects log lines while alive (the real logger thread writes them). The
// room worker's trace reports come whenever a trace ends (every stream
// opening traces the room, and a dropped worker still finishes and reports),
// so they are left out unless asked for.
struct LogCapture {
  enum class RoomTraces { Left, Kept };
  explicit LogCapture(RoomTraces traces = RoomTraces::Left);
  ~LogCapture();
  // Lines written so far (waits for the logger first).
  std::vector<std::string> lines();
};

}  // namespace ondara::test
