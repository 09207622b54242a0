/*
 * Turns the room, its sources or the mixer's objects, and the listener into a list of delayed,
 * filtered sound paths, and passes that list on for rendering. Each block call first checks
 * whether the list is still valid; if not, a rebuild clears it, traces the mirrored images of each
 * source point and then updates the per-path states that the renderer glides. Room sources and
 * objects share the same path list, so objects_mode records whose paths it holds, and a switch
 * between them forces a rebuild. The listener's position at the last rebuild is kept in the room
 * state as the reference for movement.
 */
#include "audio/spatial/early_reflections.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/reflection_render.h"
#include "audio/spatial/spatial_state.h"

namespace ondara {
namespace {

constexpr float kSpeedOfSound = 343.0f;
constexpr float kRadToDeg = 57.29578f;

// A fixed array of pointers, so collecting needs no allocation. The boxes themselves are not
// copied and must stay in place until tracing ends.
struct Occluders {
  std::array<const OccluderBox*, kMaxRoomObjects> boxes{};
  size_t count = 0;
  std::span<const OccluderBox* const> list() const { return {boxes.data(), count}; }
};

// What every trace of one rebuild shares.
struct Build {
  // The reference members point into the spatial state and to the caller's Occluders, so a Build
  // must not outlive the function that made it.
  const ListenerPose& listener;
  std::array<float, 3> size;
  double rate;
  const Occluders& occluders;
  std::vector<ReflectionPath>& paths;
};

using Bands = std::array<float, 3>;

float distance(const std::array<float, 3>& a, const ListenerPose& l) {
  const double dx = double(a[0]) - l.x, dy = double(a[1]) - l.y, dz = double(a[2]) - l.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Per band: sqrt((1 - scattering) * mean reflection of the band's two octaves).
Bands reflection_factors(RoomMaterial material) {
  const MaterialAcoustics& m = material_acoustics(material);
  Bands f{};
  for (size_t b = 0; b < 3; ++b) {
    const float a1 = m.band_absorption[2 * b], a2 = m.band_absorption[2 * b + 1];
    // The square root turns an energy share into an amplitude factor. With scattering 0.1 and
    // absorptions 0.2 and 0.4 the energy is 0.9 * (0.8 + 0.6) / 2 = 0.63 and the factor about
    // 0.79.
    f[b] = std::sqrt(std::max(0.0f, (1.0f - m.scattering) * ((1.0f - a1) + (1.0f - a2)) / 2.0f));
  }
  return f;
}

// Crossings the unfolded segment can have: 3 axes of at most 35 planes each
// within a 17 m path in a room of 0.5 m or more, plus both ends.
constexpr size_t kMostCrossings = 128;

// Occlusion of the path unfolded into the room: the straight segment from
// the listener to the image, cut where it crosses a wall plane and each
// piece folded back into the room.
Bands unfolded_occlusion(const Build& b, const std::array<float, 3>& image) {
  Bands g{1.0f, 1.0f, 1.0f};
  if (b.occluders.count == 0) return g;
  const std::array<double, 3> from{b.listener.x, b.listener.y, b.listener.z};
  // 0, 1 and the crossings, counted by an integer so that no room can make
  // the walk endless; a room past the bounds keeps the first ones only.
  std::array<double, kMostCrossings> ts{0.0, 1.0};
  size_t count = 2;
  for (size_t a = 0; a < 3; ++a) {
    const double d = image[a] - from[a], dim = b.size[a];
    // A segment that does not move along an axis crosses none of its planes, and would divide by
    // zero below. The negated test also rejects a NaN dimension.
    if (std::fabs(d) <= 1e-6 || !(dim > 0.0)) continue;
    const double lo = std::min(from[a], double(image[a])), hi = std::max(from[a], double(image[a]));
    // Wall planes lie at whole multiples of the dimension. With dimension 4, listener at 1 and
    // image at 7, first is 1 and planes is 1: the plane at 4, crossed at t = (4 - 1) / 6 = 0.5.
    const double first = std::ceil(lo / dim), planes = std::floor(hi / dim) - first + 1.0;
    if (!(planes >= 1.0)) continue;  // none, or a quotient past double's range
    const auto steps =
        static_cast<size_t>(std::min(planes, static_cast<double>(ts.size() - count)));
    for (size_t k = 0; k < steps; ++k) {
      const double t = ((first + static_cast<double>(k)) * dim - from[a]) / d;
      // Crossings at the very ends are left out because 0 and 1 are already in the list.
      if (t > 1e-6 && t < 1.0 - 1e-6) ts[count++] = t;
    }
  }
  std::sort(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(count));
  std::array<std::array<float, 3>, kMostCrossings> points{};
  size_t n = 0;
  double previous = -1.0;
  for (size_t i = 0; i < count; ++i) {
    // A segment through an edge or corner meets two or three planes at the same t; keeping one
    // point avoids pieces of zero length.
    if (i > 0 && ts[i] - previous < 1e-6) continue;
    previous = ts[i];
    std::array<float, 3> p{};
    for (size_t a = 0; a < 3; ++a) {
      double q = from[a] + ts[i] * (image[a] - from[a]);
      const double dim = b.size[a];
      if (dim > 0.0) {
        // The mirrored rooms repeat every two dimensions, and the second half runs backwards. With
        // dimension 4, 7 folds to 1, and -1 becomes 7 and then 1 as well.
        q = std::fmod(q, 2.0 * dim);
        if (q < 0.0) q += 2.0 * dim;
        if (q > dim) q = 2.0 * dim - q;
      }
      p[a] = static_cast<float>(q);
    }
    points[n++] = p;
  }
  // Source end first.
  for (size_t i = n; i-- > 1;) {
    const Bands s = occlusion_gains(points[i], points[i - 1], b.occluders.list());
    // Losses multiply, so a box that blocks several pieces of the path counts once for each.
    for (size_t k = 0; k < 3; ++k) g[k] *= s[k];
  }
  return g;
}

// Appends one path, or nothing if the image is too far away, the list is full or the reflection
// comes too soon after the direct sound. For order 0 the gain is p itself, without distance loss
// or ramp.
void trace_reflection_path(const Build& b, const std::array<float, 3>& image, uint8_t order, float p,
                           float direct, const Bands& f, uint32_t id) {
  const float d = std::max(0.01f, distance(image, b.listener));
  // Comparing with the capacity keeps push_back from ever reallocating on the audio thread. The
  // length limit is the same one that sizes the delay rings.
  if (d > kMaxPathLength || b.paths.size() == b.paths.capacity()) return;
  float gain = p;
  if (order > 0) {
    // The reflection fades in with its lag behind the direct sound: nothing up to 2 ms, half at 6
    // ms, full from 10 ms.
    const float ramp = std::clamp(
        ((std::max(0.0f, d - direct) / kSpeedOfSound) * 1000.0f - 2.0f) * 0.125f, 0.0f, 1.0f);
    if (ramp == 0.0f) return;
    gain = std::clamp(p / std::max(d, 0.1f), 0.0f, 1.0f) * ramp;
  }
  ReflectionPath path;
  // Whole samples, rounded down: 3.5 m at 48000 Hz gives 489.
  path.delay = static_cast<uint64_t>(std::floor(b.rate * d / kSpeedOfSound));
  path.gain = gain;
  // Loss of treble with distance. At 10 m it is 20000 / 1.5 = 13333, so br is 0.667; the high band
  // takes all of that loss and the mid band 40 percent of it, for a factor of 0.867.
  const float br =
      std::clamp(std::clamp(20000.0f / (0.05f * d + 1.0f), 500.0f, 20000.0f) / 20000.0f, 0.15f, 1.0f);
  path.occlusion = unfolded_occlusion(b, image);
  // Orders 0 and 1 keep 0.45 of the low band, order 2 keeps 0.225.
  path.low = f[0] * path.occlusion[0] * 0.45f * std::pow(0.5f, std::max(0, order - 1));
  path.mid = f[1] * path.occlusion[1] * (0.6f + 0.4f * br);
  path.high = f[2] * path.occlusion[2] * br;
  const float dx = image[0] - b.listener.x, dy = image[1] - b.listener.y, dz = image[2] - b.listener.z;
  // The swapped arguments make 0 point along +y, with positive angles towards +x.
  float az = std::atan2(dx, dy) * kRadToDeg - b.listener.azimuth;
  // The double remainder brings negative angles into 0 to 360 before the upper half is shifted
  // down: -200 becomes 160.
  az = std::fmod(std::fmod(az, 360.0f) + 360.0f, 360.0f);
  if (az > 180.0f) az -= 360.0f;
  path.azimuth = az;
  path.elevation = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * kRadToDeg;
  path.bounce_count = order;
  path.source = id;
  path.image = image;
  b.paths.push_back(path);
}

// Every image of order 1 and 2 of a point (i outermost, then j, then k).
void trace_images(const Build& b, const RoomMaterials& materials, const std::array<float, 3>& s,
                  float p, float direct, uint32_t id) {
  const Bands walls = reflection_factors(materials.walls), floor = reflection_factors(materials.floor),
              ceiling = reflection_factors(materials.ceiling);
  auto power = [](Bands f, int hits) {
    Bands out{1.0f, 1.0f, 1.0f};
    for (int h = 0; h < hits; ++h)
      for (size_t k = 0; k < 3; ++k) out[k] *= f[k];
    return out;
  };
  const auto [W, L, H] = b.size;
  auto mirror = [](int i, float dim, float c) {
    // Even rooms repeat the point and odd rooms reverse it. With dimension 4 and c = 1, the
    // indices -2, -1, 1 and 2 give -7, -1, 7 and 9.
    return static_cast<float>(i) * dim + ((i % 2 != 0) ? dim - c : c);
  };
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int k = -2; k <= 2; ++k) {
        const int order = std::abs(i) + std::abs(j) + std::abs(k);
        // Leaves 24 images: 6 of order 1 and 18 of order 2.
        if (order < 1 || order > 2) continue;
        // Vertical bounces alternate between the two surfaces, beginning with the ceiling for
        // positive k. So k = 1 is one ceiling hit, k = -1 one floor hit, and k = 2 or -2 one of
        // each.
        const int up = (std::abs(k) + 1) / 2, down = std::abs(k) / 2;
        const int ceiling_hits = k > 0 ? up : down, floor_hits = k > 0 ? down : up;
        const Bands fw = power(walls, std::abs(i) + std::abs(j)), fc = power(ceiling, ceiling_hits),
                    ff = power(floor, floor_hits);
        const Bands f{fw[0] * fc[0] * ff[0], fw[1] * fc[1] * ff[1], fw[2] * fc[2] * ff[2]};
        trace_reflection_path(b, {mirror(i, W, s[0]), mirror(j, L, s[1]), mirror(k, H, s[2])},
                              static_cast<uint8_t>(order), p, direct, f, id);
      }
}

// New paths where their count changed (their signals' history forgotten),
// otherwise glides towards the new targets; then every path's signal.
void update_path_states(EarlyReflections& r, size_t previous_count) {
  if (r.paths.empty()) {
    r.states.clear();
    assign_reflection_signals(r, true);
    return;
  }
  if (r.paths.size() == previous_count && r.states.size() == r.paths.size()) {
    // States are matched to paths by position only. The current delay, gain and azimuth stay where
    // they are and glide to the new targets, while elevation has no target and jumps.
    for (size_t i = 0; i < r.paths.size(); ++i) {
      PathState& st = r.states[i];
      const ReflectionPath& p = r.paths[i];
      st.target_delay = static_cast<float>(p.delay);
      st.target_gain = p.gain;
      st.target_azimuth = p.azimuth;
      st.elevation = p.elevation;
    }
    assign_reflection_signals(r, false);
    return;
  }
  r.states.clear();
  for (const ReflectionPath& p : r.paths) {
    PathState st;
    st.elevation = p.elevation;
    // A new state starts on its target, so it does not sweep in from zero.
    st.delay = st.target_delay = static_cast<float>(p.delay);
    st.gain = st.target_gain = p.gain;
    st.azimuth = st.target_azimuth = p.azimuth;
    r.states.push_back(st);
  }
  assign_reflection_signals(r, true);
}

Build begin_rebuild(SpatialState& s, Occluders& occluders, size_t& previous_count) {
  EarlyReflections& r = s.reflections;
  const ListenerPose& l = s.listener.listener;
  s.room.last_build_listener = {l.x, l.y};
  // The old count must be taken before the list is cleared, because update_path_states() compares
  // it with the new one.
  previous_count = r.paths.size();
  r.paths.clear();
  occluders.count = collect_occluders(s.objects, occluders.boxes);
  const VirtualRoom& room = s.room.room;
  return {l, {room.width, room.length, room.height}, s.room.sample_rate, occluders, r.paths};
}

// Only horizontal movement of more than 10 cm since the last rebuild counts; a change of height
// alone does not.
bool listener_moved(const SpatialState& s) {
  const ListenerPose& l = s.listener.listener;
  const double dx = double(l.x) - s.room.last_build_listener[0];
  const double dy = double(l.y) - s.room.last_build_listener[1];
  return std::sqrt(dx * dx + dy * dy) > 0.1;
}

}  // namespace

EarlyReflections::EarlyReflections() {
  // The reserved capacity is also the limit trace_reflection_path() checks, so without it no path
  // would be accepted.
  paths.reserve(kMaxReflectionPaths);
  states.reserve(kMaxReflectionPaths);
  object_keys.reserve(kMaxMixerSources);
}

size_t reflection_ring_length(float rate) {
  // Uses the same formula as a path's delay, so the longest delay fits with 513 samples to spare.
  // At 48000 Hz that is 2379 + 513 = 2892.
  return static_cast<size_t>(std::floor(double(rate) * kMaxPathLength / kSpeedOfSound)) + 513;
}

std::vector<float> make_reflection_rings(float rate) {
  return std::vector<float>(reflection_ring_floats(rate), 0.0f);
}

void rebuild_early_reflections(SpatialState& s) {
  EarlyReflections& r = s.reflections;
  r.objects_mode = false;
  s.listener.force_rebuild = false;
  r.object_keys.clear();
  Occluders occluders;
  size_t previous = 0;
  const Build b = begin_rebuild(s, occluders, previous);
  const VirtualRoom& room = s.room.room;
  // Declared outside the branch because the span below may refer to it throughout the loop.
  RoomSource fallback;
  std::span<const RoomSource> sources(room.sources);
  if (sources.empty()) {
    const RoomSourcePoint p = default_room_source(room, b.listener);
    fallback = {0, p.x, p.y, p.z, p.gain};
    sources = {&fallback, 1};
  }
  // Keeps the summed power steady as sources are added: four sources get 0.5 each.
  const float w = 1.0f / std::sqrt(static_cast<float>(sources.size()));
  for (const RoomSource& src : sources) {
    const std::array<float, 3> at{src.x, src.y, src.z};
    const float direct = std::max(0.01f, distance(at, b.listener));
    const float p = src.gain * w;
    trace_reflection_path(b, at, 0, p, direct, {1.0f, 1.0f, 1.0f}, src.id);
    trace_images(b, room.absorption, at, p, direct, src.id);
  }
  send_room_scene(s.room, s.listener, true);
  update_path_states(r, previous);
}

void rebuild_object_reflections(SpatialState& s, std::span<const ReflectionKey> keys) {
  EarlyReflections& r = s.reflections;
  r.objects_mode = true;
  // Read before the flag is cleared, since it decides below whether the scene is sent.
  const bool forced = s.listener.force_rebuild;
  s.listener.force_rebuild = false;
  r.object_keys.assign(keys.begin(), keys.end());
  Occluders occluders;
  size_t previous = 0;
  const Build b = begin_rebuild(s, occluders, previous);
  for (const ReflectionKey& key : keys) {
    const float direct = std::max(0.01f, distance(key.point, b.listener));
    // Scaling by the direct distance makes the gain depend on the ratio of distances. An object at
    // 2 m with an image at 4 m gets 0.5 * 2 / 4 = 0.25, before the ramp.
    trace_images(b, s.room.room.absorption, key.point, 0.5f * direct, direct, key.id);
  }
  if (forced) send_room_scene(s.room, s.listener, true);
  update_path_states(r, previous);
}

void render_room_sources(SpatialState& s, const float* mono, size_t n) {
  n = std::min<size_t>(n, 256);
  const float rate = s.listener.source_rate;
  for (const SourceTarget& t : s.room.source_targets) {
    for (RoomSource& src : s.room.room.sources) {
      if (src.id != t.id) continue;
      // Each block covers a fixed fraction of the remaining way, so the source approaches its
      // target ever more slowly. This runs before the rebuild, which then reads the moved
      // position.
      src.x += (t.x - src.x) * rate;
      src.y += (t.y - src.y) * rate;
      src.z += (t.z - src.z) * rate;
      break;
    }
  }
  EarlyReflections& r = s.reflections;
  if (r.objects_mode || s.listener.force_rebuild || listener_moved(s)) rebuild_early_reflections(s);
  render_reflection_paths(s, mono, nullptr, n);
}

void render_object_reflections(SpatialState& s, size_t n) {
  n = std::min<size_t>(n, 256);
  const ObjectMixer& m = s.objects;
  EarlyReflections& r = s.reflections;
  std::array<ReflectionKey, kMaxMixerSources> keys{};
  for (size_t k = 0; k < m.dry_count; ++k) keys[k] = {m.dry[k]->id, m.dry[k]->render.render_point};
  // Points are compared with those of the last rebuild, not the last block, so slow drift adds up
  // until it passes 10 cm on one axis. A changed order of the objects also counts as different.
  bool same = r.objects_mode && !s.listener.force_rebuild && !listener_moved(s) &&
              r.object_keys.size() == m.dry_count;
  for (size_t k = 0; same && k < m.dry_count; ++k) {
    const ReflectionKey& old = r.object_keys[k];
    same = old.id == keys[k].id;
    for (size_t a = 0; same && a < 3; ++a) same = std::fabs(old.point[a] - keys[k].point[a]) <= 0.1f;
  }
  if (!same) rebuild_object_reflections(s, {keys.data(), m.dry_count});
  render_reflection_paths(s, nullptr, &m, n);
}

void reset_reflections(EarlyReflections& r) {
  reset_reflection_signals(r);
  for (DirectionBin& bin : r.bins) {
    // Clearing the voice forgets its blend too, so the bin's next sound starts on its filters
    // without a crossfade.
    bin.voice.clear();
    bin.buffer.fill(0.0f);
  }
}

}  // namespace ondara
