/*
 * Draws the room's sound paths: 40 rays leave each speaker, bounce off walls and boxes, and are
 * written as JSON points with the energy left at each. Geometry is copied under the engine mutex
 * and traced after its release. Random draws come from a generator seeded per speaker, so a
 * speaker's rays don't depend on the others in the list.
 */
#include "audio/reverb/traced_rays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "audio/engine/engine_state.h"
#include "audio/reverb/ray_geometry.h"
#include "util/format.h"

namespace ondara {
namespace {

constexpr int kRaysPerSpeaker = 40;
constexpr int kMostHits = 6;
// The golden angle in radians, about 137.5 degrees.
constexpr float kGoldenAngle = 2.3999631f;
constexpr float kEnergyFloor = 0.02f;
constexpr float kSmallestDimension = 0.5f;
constexpr float kMargin = 0.05f;

using namespace ray;

struct DrawSurface {
  float absorption;  // mean of the six bands
  float scattering;
};

DrawSurface draw_surface(RoomMaterial m) {
  const MaterialAcoustics& a = material_acoustics(m);
  return {a.mean_band_absorption(), a.scattering};
}

struct DrawBox {
  Vec3 min, max;
  DrawSurface surface;
};

struct Ray {
  std::vector<Vec3> pts;
  std::vector<float> energy;
  uint32_t objects = 0;
};

// Adds a point and an energy together at the start and at each hit, so both lists stay equally
// long: at most seven entries.
Ray trace_one(Vec3 p, Vec3 d, const Vec3& size, const std::array<DrawSurface, 6>& faces,
              const std::vector<DrawBox>& boxes, XorShiftRng& rng) {
  Ray ray;
  ray.pts.push_back(p);
  ray.energy.push_back(1.0f);
  float energy = 1.0f;
  for (int hit = 0; hit < kMostHits; ++hit) {
    const FaceHit face = nearest_face(p, d, size);
    float nearest = face.t;
    const DrawSurface* surface = face.face >= 0 ? &faces[size_t(face.face)] : nullptr;
    Vec3 normal = face.normal;
    bool on_box = false;
    for (const DrawBox& box : boxes) {
      // A ray starting inside a box ignores it, so a speaker placed within one can still send rays
      // out.
      if (strictly_inside(p, box.min, box.max)) continue;
      float t_in = -std::numeric_limits<float>::infinity();
      float t_out = std::numeric_limits<float>::infinity();
      int entry_axis = -1;
      bool missed = false;
      // Slab test: the ray is inside the box between its latest entry and earliest exit over the
      // axes. From x = 1 heading along +x, a box spanning x 2 … 3 gives t_in = 1, t_out = 2 and
      // entry axis x.
      for (int a = 0; a < 3 && !missed; ++a) {
        // A ray parallel to these planes would divide by nearly zero; it can hit only if it
        // already lies between them.
        if (std::fabs(d[a]) < kZeroComponent) {
          missed = p[a] < box.min[a] || p[a] > box.max[a];
          continue;
        }
        const float t1 = (box.min[a] - p[a]) / d[a];
        const float t2 = (box.max[a] - p[a]) / d[a];
        if (std::min(t1, t2) > t_in) t_in = std::min(t1, t2), entry_axis = a;
        t_out = std::min(t_out, std::max(t1, t2));
      }
      // Rejects boxes whose axis intervals don't overlap, that lie behind or touch the start, or
      // that aren't nearer than the best hit; a tie keeps the earlier surface.
      if (missed || entry_axis < 0 || t_in > t_out || t_in <= kMinHit || !(t_in < nearest)) continue;
      nearest = t_in;
      surface = &box.surface;
      normal = {};
      // Entering along +x meets the face whose normal is −x.
      normal[entry_axis] = d[entry_axis] > 0.0f ? -1.0f : 1.0f;
      on_box = true;
    }
    if (!std::isfinite(nearest)) break;

    for (int a = 0; a < 3; ++a) p[a] += nearest * d[a];
    ray.pts.push_back(p);
    if (on_box) ++ray.objects;
    energy *= 1.0f - surface->absorption;
    ray.energy.push_back(energy);
    // With absorption 0.7 the energy runs 0.3, 0.09, 0.027, 0.0081, so the ray ends at its fourth
    // hit, that point included.
    if (energy < kEnergyFloor) break;

    // Scattering acts as the chance of a diffuse bounce instead of a mirror one.
    d = surface->scattering > rng.uniform() ? diffuse_direction(normal, rng)
                                             : specular_direction(d, normal);
    // Lifts the start off the surface so rounding can't make the next segment hit it again; the
    // recorded point stays where it was.
    for (int a = 0; a < 3; ++a) p[a] += normal[a] * 1e-4f;
  }
  return ray;
}

void append_ray(std::string& out, uint32_t source, const Ray& ray) {
  out += "{\"source\":" + std::to_string(source) + ",\"objects\":" + std::to_string(ray.objects) +
         ",\"pts\":[";
  for (size_t i = 0; i < ray.pts.size(); ++i) {
    if (i) out += ',';
    out += '[' + format_fixed(ray.pts[i][0], 2) + ',' + format_fixed(ray.pts[i][1], 2) + ',' +
           format_fixed(ray.pts[i][2], 2) + ']';
  }
  out += "],\"energy\":[";
  for (size_t i = 0; i < ray.energy.size(); ++i) {
    if (i) out += ',';
    out += format_fixed(ray.energy[i], 3);
  }
  out += "]}";
}

}  // namespace

std::string traced_rays_json(const RoomGeometry& room, std::span<const SpeakerAt> speakers) {
  // The minimum of 0.5 also keeps the clamp below valid: its bounds are then 0.05 and 0.45, never
  // reversed.
  const Vec3 size = {std::max(room.width, kSmallestDimension),
                     std::max(room.length, kSmallestDimension),
                     std::max(room.height, kSmallestDimension)};
  std::array<DrawSurface, 6> faces;
  for (size_t f = 0; f < 6; ++f) faces[f] = draw_surface(room.face_materials[f]);
  const Vec3 listener = {room.listener.x, room.listener.y, room.listener.z};
  std::vector<DrawBox> boxes;
  // A box enclosing the listener is left out.
  for (const OccluderBox& box : room.boxes())
    if (!strictly_inside(listener, box.min, box.max))
      boxes.push_back({box.min, box.max, draw_surface(box.material)});

  std::string out = "[";
  for (const SpeakerAt& speaker : speakers) {
    const Vec3 start = {std::clamp(speaker.x, kMargin, size[0] - kMargin),
                        std::clamp(speaker.y, kMargin, size[1] - kMargin),
                        std::clamp(speaker.z, kMargin, size[2] - kMargin)};
    // Setting the lowest bit keeps the seed from being zero, a state a xorshift generator can't
    // leave.
    XorShiftRng rng((uint64_t(speaker.id) * 0x360E611891144D9BULL - 0x1DDDAF58E15E9265ULL) | 1ULL);
    for (int i = 0; i < kRaysPerSpeaker; ++i) {
      const float phi = float(i) * kGoldenAngle;
      // Heights step evenly from 0.975 down to −0.975 while phi turns by the golden angle,
      // spreading the rays almost evenly over the sphere.
      const float z = 1.0f - float(2 * i + 1) / float(kRaysPerSpeaker);
      const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
      const Ray ray = trace_one(start, {r * std::cos(phi), r * std::sin(phi), z}, size, faces,
                                boxes, rng);
      // Longer than the opening bracket means a ray was already written.
      if (out.size() > 1) out += ',';
      append_ray(out, speaker.id, ray);
    }
  }
  out += ']';
  return out;
}

std::string traced_rays_json(EngineShared& engine, std::span<const SpeakerAt> speakers) {
  const auto room = std::make_unique<RoomGeometry>();
  {
    std::lock_guard lock(engine.mutex);
    const SpatialState& s = engine.state.spatial;
    build_room_geometry(s.room, s.listener.listener, *room);
  }
  return traced_rays_json(*room, speakers);
}

}  // namespace ondara
