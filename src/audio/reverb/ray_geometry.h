#pragma once
// Small vector steps shared by the room's two ray tracers.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/reverb/xorshift_rng.h"

namespace ondara::ray {

using Vec3 = std::array<float, 3>;

inline constexpr float kMinHit = 1e-5f;
inline constexpr float kZeroComponent = 1e-9f;

inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vec3 normalised(const Vec3& v) {
  const float len = std::max(std::sqrt(dot(v, v)), 1e-9f);
  return {v[0] / len, v[1] / len, v[2] / len};
}

inline bool strictly_inside(const Vec3& p, const Vec3& min, const Vec3& max) {
  for (int a = 0; a < 3; ++a)
    if (!(min[a] < p[a] && p[a] < max[a])) return false;
  return true;
}

// Uniform direction on the sphere: z from the first draw, the angle from the
// second.
inline Vec3 sphere_direction(XorShiftRng& rng) {
  const float z = 2.0f * rng.uniform() - 1.0f;
  const float phi = 2.0f * std::numbers::pi_v<float> * rng.uniform();
  const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
  return {r * std::cos(phi), r * std::sin(phi), z};
}

struct FaceHit {
  float t = std::numeric_limits<float>::infinity();
  int face = -1;  // 0 … 5: x = 0, x = W, y = 0, y = L, z = 0, z = H
  Vec3 normal{};  // inward
};

// The nearest face of the box (0, 0, 0) … size ahead of p along d.
inline FaceHit nearest_face(const Vec3& p, const Vec3& d, const Vec3& size) {
  FaceHit hit;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(d[a]) < kZeroComponent) continue;
    const bool upper = d[a] > 0.0f;
    const float t = ((upper ? size[a] : 0.0f) - p[a]) / d[a];
    if (t > kMinHit && t < hit.t) {
      hit.t = t;
      hit.face = 2 * a + (upper ? 1 : 0);
      hit.normal = {};
      hit.normal[a] = upper ? -1.0f : 1.0f;
    }
  }
  return hit;
}

// Diffuse reflection off a surface with normal n: n plus a random unit
// vector, never grazing.
inline Vec3 diffuse_direction(const Vec3& n, XorShiftRng& rng) {
  const Vec3 w = sphere_direction(rng);
  const Vec3 d = normalised({n[0] + w[0], n[1] + w[1], n[2] + w[2]});
  return dot(d, n) <= 1e-4f ? n : d;
}

inline Vec3 specular_direction(const Vec3& d, const Vec3& n) {
  const float dn = 2.0f * dot(d, n);
  return normalised({d[0] - dn * n[0], d[1] - dn * n[1], d[2] - dn * n[2]});
}

}  // namespace ondara::ray
