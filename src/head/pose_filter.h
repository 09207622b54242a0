#pragma once
// The head-pose filter: one sensor sample in, the yaw and pitch the spatial
// scene turns by out. Adaptive smoothing, gyro-drift learning while the head
// is still, slow automatic re-centring, a soft dead zone, the listener's
// strength, and a short prediction that hides the audio path's latency.
// Plain f32 arithmetic; no locks, no allocation.
#include <array>
#include <cstdint>
#include <optional>

namespace ondara::head {

struct HeadShaping {
  float deadzone = 10.0f;  // degrees
  float strength = 0.85f;
  float recenter = 20.0f;  // seconds of the re-centring time constant; 0 = off
};

// Clamps to the ranges the tracker accepts: dead zone 0…30, strength
// 0.1…1, recenter 0…120.
HeadShaping clamp_shaping(float deadzone, float strength, float recenter);

struct Quat {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

// Degrees into -180…180 (180 stays 180), by whole turns at once.
float wrap_degrees(float a);

struct PoseInput {
  std::array<float, 3> rotation{};  // axis x angle, radians
  std::array<float, 3> velocity{};  // radians per second
  uint8_t counter = 0;
  double time = 0.0;   // seconds since streaming began
  bool recenter = false;
  float latency = 0.0f;  // seconds from here to the ear
  HeadShaping shaping;
};

struct PoseOutput {
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;  // degrees
};

struct PoseFilter {
  Quat smoothed, reference, drift;
  std::array<float, 3> gyro_bias{};
  float yaw_offset = 0.0f, pitch_offset = 0.0f;
  std::array<float, 2> lead_velocity{};  // pitch, yaw in degrees per second
  std::optional<Quat> previous_measurement;
  double previous_time = 0.0;
  std::optional<uint8_t> previous_counter;
  std::optional<float> previous_yaw, previous_pitch;
  bool first_packet = true;

  PoseOutput step(const PoseInput& in);
};

}  // namespace ondara::head
