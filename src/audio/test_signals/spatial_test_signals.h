#pragma once
// Test noises for the spatial hearing test, placed with simple binaural cues
// of their own (constant-power pan, interaural delay for fixed positions,
// distance attenuation, a low-pass whose corner falls with distance, behind
// the head and below it). Each signal is rendered whole, outside the engine
// mutex, into the two playback queues; Playback mode plays them and returns
// to Idle when they are drained.
#include <cstdint>
#include <vector>

#include "audio/engine/engine_state.h"

namespace ondara {

// Test signals are rendered in advance, so their length is capped.
inline constexpr uint32_t kMaxTestSignalMs = 60000;

struct SpatialTestSignal {
  std::vector<float> left;
  std::vector<float> right;
};

// A noise of `sound_type` (see TestNoiseKind) at a fixed direction (degrees:
// azimuth 0 ahead, positive right; elevation positive up) and distance
// (metres; negative or NaN counts as 0). `duration_ms` 0 plays 1 ms; above
// 60 s plays 60 s. The same arguments always give the same samples.
SpatialTestSignal render_spatial_sound(float rate, float azimuth, float elevation, float distance,
                                       uint32_t sound_type, uint32_t duration_ms);

// Pink noise moving along `pattern`: 0 left to right, 1 right to left, 2 and
// 3 full circles, 4 approach from 5 m to 0.4 m and back, 5 rise from −30° to
// 90° and back; anything else a still source ahead at 2 m.
SpatialTestSignal render_spatial_motion(float rate, uint32_t pattern, uint32_t duration_ms);

// Render at the engine's rate, then in one hold of the engine mutex replace
// the playback queues, play them at the engine volume and enter Playback
// (interrupting a tone, processing or an earlier playback).
void play_test_spatial_sound(EngineShared& engine, float azimuth, float elevation, float distance,
                             uint32_t sound_type, uint32_t duration_ms);
void play_test_spatial_motion(EngineShared& engine, uint32_t pattern, uint32_t duration_ms);

}  // namespace ondara
