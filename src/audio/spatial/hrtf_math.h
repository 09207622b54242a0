#pragma once
// Small numeric helpers shared by the spatial blocks.
#include <array>
#include <cmath>

namespace ondara {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegToRad = kPi / 180.0;

// Brings an angle in degrees into [-180, 180) by remainder (never by a loop);
// a non-finite angle reads as 0.
inline float wrap_degrees(float angle) {
  if (!std::isfinite(angle)) return 0.0f;
  double a = std::fmod(static_cast<double>(angle) + 180.0, 360.0);
  if (a < 0.0) a += 360.0;
  return static_cast<float>(a - 180.0);
}

// Angles within +-180 stay as they are (both ends included); others are
// brought in by remainder.
inline float wrap_into_180(float angle) {
  if (angle >= -180.0f && angle <= 180.0f) return angle;
  return wrap_degrees(angle);
}

// The same into (-180, 180]: +180 stays +180.
inline float wrap_degrees_upper(float angle) {
  const float w = wrap_degrees(angle);
  return w == -180.0f ? 180.0f : w;
}

// Sinc with a Hann window over +-16 zero crossings; 0 from |v| = 16 on.
inline double windowed_sinc_tap(double v) {
  if (std::fabs(v / 16.0) >= 1.0) return 0.0;
  const double sinc = std::fabs(v) < 0.000001 ? 1.0 : std::sin(kPi * v) / (kPi * v);
  return sinc * 0.5 * (1.0 + std::cos(kPi * v / 16.0));
}

}  // namespace ondara
