/*
 * Turns the headset's rotation readings into the yaw, pitch and roll to show, relative to a
 * reference taken at the last reset. Each step estimates the head's speed, smooths the rotation by
 * it, takes off slow gyro drift, and converts to degrees. Yaw and pitch are then shaped and
 * carried ahead by the latency. The filter keeps its state from packet to packet, so packets must
 * come one at a time and in order.
 */
#include "head/pose_filter.h"

#include <algorithm>
#include <cmath>

namespace ondara::head {
namespace {

constexpr float kDeg = 57.29578f;

float norm(const Quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }
float dot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat normalise(const Quat& q) {
  const float n = norm(q);
  // Written as a negated comparison so that NaN also takes this exit, along with lengths too small
  // to divide by.
  if (!(n >= 1e-9f)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quat mul(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The vector's direction is the axis and its length the angle in radians: (0, 0, π/2) gives w and
// z of about 0.707. A length near zero returns early, as it would be a divisor.
Quat from_rotation_vector(const std::array<float, 3>& v) {
  const float theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(theta >= 1e-9f)) return {};
  const float s = std::sin(theta / 2.0f) / theta;
  return normalise({std::cos(theta / 2.0f), v[0] * s, v[1] * s, v[2] * s});
}

// Damps small angles without a jump at the zone's edge: with a zone of 5, an angle of 1 becomes
// 0.04, 5 becomes 3.16, and 15 stays almost 15.
float soft_dead_zone(float a, float zone) {
  if (!(zone > 0.0f)) return a;
  const float r = a / zone;
  return a * (1.0f - std::exp(-r * r));
}

}  // namespace

HeadShaping clamp_shaping(float deadzone, float strength, float recenter) {
  return {std::clamp(deadzone, 0.0f, 30.0f), std::clamp(strength, 0.1f, 1.0f), std::clamp(recenter, 0.0f, 120.0f)};
}

// Takes off whole turns: 190 becomes -170 and 725 becomes 5. Both 180 and -180 stay as they are.
float wrap_degrees(float a) {
  if (a > 180.0f) a -= 360.0f * std::ceil((a - 180.0f) / 360.0f);
  if (a < -180.0f) a += 360.0f * std::ceil((-180.0f - a) / 360.0f);
  return a;
}

PoseOutput PoseFilter::step(const PoseInput& in) {
  const Quat m = from_rotation_vector(in.rotation);
  // The first packet has no predecessor, so 0.04 s is assumed. Later steps are held within 1 ms to
  // 0.5 s, because dt is a divisor below.
  const float dt = first_packet ? 0.04f : float(std::clamp(in.time - previous_time, 0.001, 0.5));

  if (in.recenter || first_packet || (previous_counter && *previous_counter != in.counter)) {
    gyro_bias = {};
    yaw_offset = pitch_offset = 0.0f;
    smoothed = reference = m;
    drift = {};
    // A reset also forgets the last output, so no prediction jumps across it.
    previous_yaw.reset();
    previous_pitch.reset();
    lead_velocity = {};
  }

  const float gyro = std::sqrt(in.velocity[0] * in.velocity[0] + in.velocity[1] * in.velocity[1] +
                               in.velocity[2] * in.velocity[2]);
  float measured = 0.0f;
  if (previous_measurement) {
    const float norms = norm(*previous_measurement) * norm(m);
    // q and -q are the same rotation, hence the absolute value; the cap at 1 below keeps rounding
    // from pushing acos out of its domain.
    const float ratio = norms < 1e-9f ? 1.0f : std::fabs(dot(*previous_measurement, m)) / norms;
    measured = 2.0f * std::acos(std::min(1.0f, ratio)) / dt;
  }
  float speed = std::max(gyro, measured);
  if (std::isnan(speed)) speed = gyro;

  // The share of the old pose that is kept: 0.15 at rest, 0.075 at 0.6 rad/s, none from 1.2 rad/s,
  // so that fast turns are not delayed.
  const float k = std::clamp(0.15f * (1.0f - std::clamp(speed / 1.2f, 0.0f, 1.0f)), 0.0f, 0.95f);
  // Flips a reading of opposite sign, so that the blend goes the short way round.
  const float sign = dot(m, smoothed) < 0.0f ? -1.0f : 1.0f;
  const float a = 1.0f - k;
  smoothed = normalise({smoothed.w + a * (sign * m.w - smoothed.w), smoothed.x + a * (sign * m.x - smoothed.x),
                        smoothed.y + a * (sign * m.y - smoothed.y), smoothed.z + a * (sign * m.z - smoothed.z)});

  // Only a nearly still head shows the gyro's bias, since what it reports then is mostly error. At
  // 0.04 s a packet moves the estimate by 0.0008 of the difference.
  if (speed < 0.08f) {
    const float beta = std::clamp(0.02f * dt, 0.0f, 0.01f);
    for (size_t i = 0; i < 3; ++i) gyro_bias[i] += beta * (in.velocity[i] - gyro_bias[i]);
    drift = normalise(mul(drift, from_rotation_vector({gyro_bias[0] * dt, gyro_bias[1] * dt, gyro_bias[2] * dt})));
  }

  // The order matters, as quaternion products do not commute: first the turn since the reference,
  // then the drift taken off it.
  const Quat p = normalise(mul(conj(reference), smoothed));
  const Quat q = normalise(mul(conj(drift), p));
  const float yaw = kDeg * std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
  const float pitch = kDeg * std::atan2(2.0f * (q.y * q.z + q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
  const float roll = kDeg * std::asin(std::clamp(2.0f * (q.w * q.y - q.x * q.z), -1.0f, 1.0f));

  const HeadShaping& s = in.shaping;
  // The offsets creep towards the current pose, so a position held for long becomes straight
  // ahead. With recenter 10 and a 0.04 s step, 0.004 of the gap closes per packet; 0 turns this
  // off.
  if (s.recenter > 0.0f) {
    const float d = wrap_degrees(yaw - yaw_offset);
    const float c = std::clamp(dt / s.recenter, 0.0f, 1.0f);
    yaw_offset = wrap_degrees(yaw_offset + d * c);
    pitch_offset += c * (pitch - pitch_offset);
  }
  const float yaw_shaped = soft_dead_zone(wrap_degrees(yaw - yaw_offset), s.deadzone);
  const float pitch_shaped = soft_dead_zone(pitch - pitch_offset, 0.8f * s.deadzone);

  const float lead = std::clamp(in.latency, 0.03f, 0.3f);
  const float ys = yaw_shaped * s.strength;
  const float ps = std::clamp(pitch_shaped * s.strength, -90.0f, 90.0f);

  PoseOutput out{ys, ps, roll};
  // Without a previous output there is no velocity, so the first packet after a reset goes out
  // unpredicted.
  if (lead > 0.0f && previous_yaw && previous_pitch) {
    const float dy = wrap_degrees(ys - *previous_yaw);
    const float dp = ps - *previous_pitch;
    lead_velocity[0] += 0.7f * (dp / dt - lead_velocity[0]);
    // From rest, 2 degrees of yaw in 0.04 s is 50 degrees a second, of which 0.7 gives 35; at a
    // latency of 0.1 s the yaw is led by 3.5 degrees.
    lead_velocity[1] += 0.7f * (dy / dt - lead_velocity[1]);
    out.pitch = std::clamp(ps + std::clamp(lead * lead_velocity[0], -20.0f, 20.0f), -90.0f, 90.0f);
    out.yaw = wrap_degrees(ys + std::clamp(lead * lead_velocity[1], -35.0f, 35.0f));
  }

  previous_measurement = m;
  previous_time = in.time;
  previous_counter = in.counter;
  // The values before prediction are kept; storing the predicted ones would feed the lead back
  // into the next velocity.
  previous_yaw = ys;
  previous_pitch = ps;
  first_packet = false;
  return out;
}

}  // namespace ondara::head
