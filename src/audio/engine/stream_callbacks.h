#pragma once
// The device callbacks of the engine: the output stream's data callback
// (render_output_block), the capture stream's (push_captured_frames), their
// error callbacks, and the process-wide atomics the output watchdog reads.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/engine/engine_state.h"

namespace ondara {

// Incremented at the start of every output callback, before the engine mutex
// is taken, so a callback stuck on the mutex still counts.
extern std::atomic<uint64_t> output_callback_count;
// Raised by the output stream's error callback; the watchdog takes and clears
// it in one exchange.
extern std::atomic<bool> output_stream_failed;

// What the output callback owns: fixed when the stream is built.
struct OutputTarget {
  EngineHandle engine;
  uint64_t channels = 2;
  float rate = 48000.0f;
};

// Fills one interleaved device buffer of `samples` values (whole frames).
// Instances exist for float, int16_t and uint16_t.
template <typename Sample>
void render_output_block(const OutputTarget& target, Sample* buffer, size_t samples);

// The same with the engine mutex already held (the callback's body).
template <typename Sample>
void render_output_frames(EngineState& state, uint64_t channels, float rate, Sample* buffer,
                          size_t samples);

// What the capture callback owns.
struct CaptureTarget {
  EngineHandle engine;
  uint64_t channels = 1;  // never 0
};

// Appends one interleaved capture buffer to the capture rings. Instances for
// float, int16_t and uint16_t.
template <typename Sample>
void push_captured_frames(const CaptureTarget& target, const Sample* buffer, size_t samples);

// Capture backlog: above this many samples the rings are cut to the newest
// kCaptureKeep.
inline constexpr size_t kCaptureBacklogLimit = 16384;
inline constexpr size_t kCaptureKeep = 4096;

void on_input_stream_error(const std::string& error);
void on_output_stream_error(const std::string& error);

// Sample conversion between the chain's floats and the device formats. The
// 16-bit outputs saturate and truncate toward zero; NaN gives 0 (silence).
template <typename Sample>
Sample to_device_sample(float v);
template <>
inline float to_device_sample<float>(float v) {
  return v;
}
template <>
inline int16_t to_device_sample<int16_t>(float v) {
  if (std::isnan(v)) return 0;
  const float scaled = v * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}
template <>
inline uint16_t to_device_sample<uint16_t>(float v) {
  return static_cast<uint16_t>(static_cast<uint16_t>(to_device_sample<int16_t>(v)) ^ 0x8000u);
}

inline float to_float_sample(float s) { return s; }
inline float to_float_sample(int16_t s) { return static_cast<float>(s) / 32768.0f; }
inline float to_float_sample(uint16_t s) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(s ^ 0x8000u))) / 32768.0f;
}

}  // namespace ondara
