/*
 * Follows random rays from each source through the room and records, per time bin and band, energy
 * that reaches a sphere around the listener. trace_room clamps the geometry, prepares one Tracer
 * that writes straight into the result's histogram, and runs the rays. On each leg trace_ray finds
 * the nearest surface, tests the listener sphere against it, then applies absorption and picks a
 * new direction. Random draws come in a fixed order, so adding or moving one changes the later
 * rays of that source.
 */
#include "audio/reverb/ray_tracer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/reverb/ray_geometry.h"

namespace ondara {
namespace {

constexpr int kRaysPerSource = 6000;
constexpr float kSpeedOfSound = 343.0f;
// Three seconds of travel at 343 m/s, slightly past the histogram's 2.998 s; deposit drops the
// excess.
constexpr float kLongestPath = 1029.0f;
constexpr int kMostReflections = 400;
constexpr float kSphereRadiusSquared = 0.25f;
constexpr float kSurfaceOffset = 1e-4f;
constexpr float kEarlyPath = 17.0f;
constexpr float kDepositGain = 16.0f;
constexpr float kSmallestDimension = 0.5f;
// Must stay below half of kSmallestDimension, or clamp_inside could pass std::clamp a lower bound
// above the upper one.
constexpr float kMargin = 0.05f;
constexpr std::array<float, kOctaveBands> kAirDbPerMetre = {0.0003f, 0.0011f, 0.0027f,
                                                            0.005f,  0.011f,  0.03f};
constexpr float kInf = std::numeric_limits<float>::infinity();

using namespace ray;

Vec3 clamp_inside(float x, float y, float z, const Vec3& size) {
  return {std::clamp(x, kMargin, size[0] - kMargin), std::clamp(y, kMargin, size[1] - kMargin),
          std::clamp(z, kMargin, size[2] - kMargin)};
}

bool strictly_inside(const Vec3& p, const OccluderBox& box) {
  return ray::strictly_inside(p, box.min, box.max);
}

struct Tracer {
  Vec3 size;
  Vec3 listener;
  float sin_az, cos_az;
  std::array<const MaterialAcoustics*, 6> faces;
  std::vector<const OccluderBox*> boxes;
  // 10^(−a_b/10) per metre as a natural-log rate: e^(air_rate_b · distance).
  std::array<float, kOctaveBands> air_rate;
  EnergyHistogram& histogram;
  size_t earliest = EnergyHistogram::kBins;

  // Sound arrives from where the ray came, so the direction is negated and then turned about z
  // into the listener's frame. A 17 m path takes 49.6 ms and lands in bin 24.
  void deposit(float path, const Vec3& d, const std::array<float, kOctaveBands>& energy) {
    const size_t k = size_t(path / kSpeedOfSound / EnergyHistogram::kBinSeconds);
    if (k >= EnergyHistogram::kBins) return;
    const float ax = -d[0], ay = -d[1], az = -d[2];
    const float xr = ax * cos_az - ay * sin_az;
    const float yr = ax * sin_az + ay * cos_az;
    float* bin = histogram.bin(k);
    for (size_t b = 0; b < kOctaveBands; ++b) {
      const float e = kDepositGain * std::exp(air_rate[b] * path) * energy[b];
      bin[b] += e;
      bin[6 + b] += e * xr;
      bin[12 + b] += e * yr;
      bin[18 + b] += e * az;
    }
    earliest = std::min(earliest, k);
  }

  void trace_ray(const Vec3& start, float start_energy, XorShiftRng& rng) {
    Vec3 d = sphere_direction(rng);
    Vec3 p = start;
    std::array<float, kOctaveBands> energy;
    energy.fill(start_energy);
    // A ray ends once its loudest band is more than 60 dB below the start.
    const float floor = start_energy * 1e-6f;
    float travelled = 0.0f;
    bool specular = true;
    for (int reflections = 0;;) {
      const FaceHit face = nearest_face(p, d, size);
      float nearest = face.t;
      const MaterialAcoustics* surface = face.face >= 0 ? faces[size_t(face.face)] : nullptr;
      Vec3 normal = face.normal;
      for (const OccluderBox* box : boxes) {
        // A ray that starts inside a box ignores it, so an enclosed source can still reach the
        // room.
        if (strictly_inside(p, *box)) continue;
        // Intersects the ray with the box's three slabs: the latest entry must not come after the
        // earliest exit. entry_axis remembers which face was entered and stays −1 when no entry
        // lies ahead.
        float t_near = 0.0f, t_far = kInf;
        int entry_axis = -1;
        bool missed = false;
        for (int a = 0; a < 3 && !missed; ++a) {
          // A ray parallel to this slab misses if it runs outside; between the planes the axis
          // sets no limit, and the division is avoided.
          if (std::fabs(d[a]) < kZeroComponent) {
            missed = p[a] < box->min[a] || p[a] > box->max[a];
            continue;
          }
          const float t1 = (box->min[a] - p[a]) / d[a];
          const float t2 = (box->max[a] - p[a]) / d[a];
          const float enter = std::min(t1, t2);
          if (enter > t_near) {
            t_near = enter;
            entry_axis = a;
          }
          t_far = std::min(t_far, std::max(t1, t2));
          missed = t_near > t_far;
        }
        if (missed || entry_axis < 0 || !(t_near > kMinHit) || !(t_near < nearest)) continue;
        nearest = t_near;
        surface = &material_acoustics(box->material);
        normal = {};
        normal[entry_axis] = d[entry_axis] > 0.0f ? -1.0f : 1.0f;
        specular = false;
      }
      if (!std::isfinite(nearest)) return;

      // Solves for where the leg meets the sphere, with d of unit length. The nearer root is tried
      // first; from inside the sphere it is negative, so the exit point is used. A surface in
      // front of that point blocks the deposit.
      const Vec3 o = {p[0] - listener[0], p[1] - listener[1], p[2] - listener[2]};
      const float b = dot(o, d);
      const float disc = b * b - (dot(o, o) - kSphereRadiusSquared);
      if (disc >= 0.0f) {
        const float root = std::sqrt(disc);
        float t = -b - root;
        if (!(t > kMinHit)) t = root - b;
        if (t > kMinHit && t < nearest) {
          const float path = travelled + t;
          if (!(specular && reflections <= 2 && path <= kEarlyPath)) deposit(path, d, energy);
        }
      }

      travelled += nearest;
      if (travelled > kLongestPath) return;
      float loudest = 0.0f;
      for (size_t band = 0; band < kOctaveBands; ++band) {
        // A finite nearest means a face or box was hit, so surface is not null here.
        energy[band] *= 1.0f - surface->band_absorption[band];
        loudest = std::max(loudest, energy[band]);
      }
      if (floor > loudest) return;

      const Vec3 incoming = d;
      if (surface->scattering > rng.uniform()) {
        d = diffuse_direction(normal, rng);
        specular = false;
      } else {
        d = specular_direction(d, normal);
      }
      // Moves along the old direction, since d already holds the new one, and lifts the point 0.1
      // mm off the surface so that the next leg doesn't start on it.
      for (int a = 0; a < 3; ++a) p[a] += nearest * incoming[a] + kSurfaceOffset * normal[a];
      if (++reflections == kMostReflections) return;
    }
  }
};

}  // namespace

TraceResult trace_room(const RoomGeometry& room) {
  TraceResult result;
  const Vec3 size = {std::max(room.width, kSmallestDimension),
                     std::max(room.length, kSmallestDimension),
                     std::max(room.height, kSmallestDimension)};
  const float azimuth = room.listener.azimuth * std::numbers::pi_v<float> / 180.0f;
  Tracer tracer{size,
                clamp_inside(room.listener.x, room.listener.y, room.listener.z, size),
                std::sin(azimuth),
                std::cos(azimuth),
                {},
                {},
                {},
                result.histogram};
  // Decibels per metre become an exponent: 0.03 dB gives −0.0069, so 100 m leaves about half the
  // energy.
  for (size_t b = 0; b < kOctaveBands; ++b)
    tracer.air_rate[b] = -kAirDbPerMetre[b] * std::numbers::ln10_v<float> / 10.0f;
  for (size_t f = 0; f < 6; ++f) tracer.faces[f] = &material_acoustics(room.face_materials[f]);
  // A box around the listener would stop outside rays at its faces, so it is left out of the whole
  // trace.
  for (const OccluderBox& box : room.boxes())
    if (!strictly_inside(tracer.listener, box)) tracer.boxes.push_back(&box);

  const std::span<const RoomSourcePoint> sources = room.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    const RoomSourcePoint& source = sources[i];
    const Vec3 start = clamp_inside(source.x, source.y, source.z, size);
    // Gain is an amplitude, hence the square; dividing by the ray count keeps the source's total
    // energy independent of it.
    const float start_energy = source.gain * source.gain / float(kRaysPerSource);
    XorShiftRng rng(((uint64_t(i) * 0x360E611891144D9BULL) | 1ULL) - 0x3F07C25EC700C21AULL);
    for (int r = 0; r < kRaysPerSource; ++r) tracer.trace_ray(start, start_energy, rng);
  }
  result.earliest_bin = tracer.earliest == EnergyHistogram::kBins ? 0 : tracer.earliest;
  return result;
}

}  // namespace ondara
