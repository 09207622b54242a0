/*
 * Renders one block of the mix. The roles of the unmuted, soloed-in sources decide first whether a
 * centre signal is pulled out of the stereo input. Each source then gets a mono signal from its
 * role or its layer, which passes through EQ, gain, distance delay, air loss, occlusion and a
 * tonal cue before the binaural renderer adds it to the output and the reverb send. A direct
 * source lends its settings to the phantom centre, which is therefore rendered after the source
 * loop. Filter and delay states live in each source and carry over between blocks.
 */
#include <algorithm>
#include <cmath>
#include <span>

#include "audio/layers/layer_separator.h"
#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/object_mixer.h"

namespace ondara {
namespace {

struct Coefficients {
  float occl_low, occl_mid, cue, lfe, height;  // 1 - c(f): the low-pass step
};

// Feedback coefficient of a one-pole low-pass, with the frequency ratio held within 0.0001 to
// 0.45. At 44100 Hz, 380 Hz gives about 0.947, so the step used by the filters is 0.053.
double pole(double f, double rate) {
  return std::exp(-2.0 * kPi * std::min(0.45, std::max(0.0001, f / rate)));
}

// What the centre extraction, the reference and the block share.
struct BlockContext {
  const float* left;
  const float* right;
  size_t n;
  // Set once both direct roles are active; otherwise centre stays all zero and subtracting it
  // changes nothing.
  bool extracted;
  std::array<float, 256> centre;
  Coefficients k;
};

// Makes one sample of a source from the stereo input. The bass and height roles advance a filter
// state, so it must be called once per sample, in order.
float role_signal(MixerSource& s, const BlockContext& c, size_t i) {
  const float l = c.left[i], r = c.right[i], z = c.centre[i], mid = 0.5f * (l + r);
  SourceRenderState& st = s.render;
  switch (s.role) {
    case ChannelRole::Auto: {
      const float a = s.smooth_azimuth;
      // Front half: -90 degrees plays the left channel, 0 the average of both, and 90 the right.
      if (std::fabs(a) <= 90.0f) return l * (1.0f - a / 90.0f) * 0.5f + r * (1.0f + a / 90.0f) * 0.5f;
      // Rear half: b rises from 0 at the side to 1 straight behind while y falls from 1 to 0. Just
      // past 90 degrees the near channel plays alone, which joins the front formula without a
      // jump; at 180 degrees what remains is 0.7 times the mid signal.
      const float b = (std::fabs(a) - 90.0f) / 90.0f;
      const float y = std::min(1.0f, (180.0f - std::fabs(a)) / 90.0f);
      const float near = a < 0.0f ? l : r;
      const float side = a < 0.0f ? l - r : r - l;
      return b * (0.5f * side * y + ((1.0f - y) * 0.4f + 0.3f) * mid) + (1.0f - b) * near;
    }
    case ChannelRole::DirectLeft: return l - z;
    case ChannelRole::DirectRight: return r - z;
    case ChannelRole::Center: return c.extracted ? z : (l + r) * 0.707f;
    case ChannelRole::AmbientLeft: return c.extracted ? (l - r) * 0.5f : (l - r) * 0.6f + mid * 0.4f;
    case ChannelRole::AmbientRight: return c.extracted ? (r - l) * 0.5f : (r - l) * 0.6f + mid * 0.4f;
    case ChannelRole::LfeBass:
      st.lfe_state += (mid - st.lfe_state) * c.k.lfe;
      return 1.4f * st.lfe_state;
    case ChannelRole::HeightLeft:
    case ChannelRole::HeightRight: {
      const float ch = s.role == ChannelRole::HeightLeft ? l : r;
      // With a centre extracted, only the part above the 6 kHz low-pass is kept; without one, the
      // whole channel plays with that part raised by half.
      if (c.extracted) {
        const float v = ch - z;
        st.height_state += (v - st.height_state) * c.k.height;
        return 0.7f * (v - st.height_state);
      }
      st.height_state += (ch - st.height_state) * c.k.height;
      return ch + 0.5f * (ch - st.height_state);
    }
  }
  // Reached only by a role value outside the enum.
  return mid;
}

// Writes x into the line and reads it back D samples later (linear between
// floor(D) and floor(D) + 1 samples old).
float delay_read(SourceRenderState& st, size_t length, float x, float delay) {
  // Written before the read, so a delay of 0 returns x itself. The delay must not be negative, and
  // its whole part plus one must stay below length.
  st.delay_line[st.delay_write] = x;
  const auto whole = static_cast<size_t>(delay);
  const float frac = delay - static_cast<float>(whole);
  // Adding length first keeps the unsigned subtraction from wrapping. With length 100, write
  // position 2 and delay 5.25, a is 97 and b is 96, mixed 0.75 to 0.25.
  const size_t a = (st.delay_write + length - whole) % length;
  const size_t b = (a + length - 1) % length;
  st.delay_write = (st.delay_write + 1) % length;
  return (1.0f - frac) * st.delay_line[a] + frac * st.delay_line[b];
}

// A filter state that turns NaN feeds itself and would silence or spoil the source for good, so
// the states are checked after each block.
void clear_if_not_finite(SourceRenderState& st) {
  for (float* v : {&st.air_state, &st.lfe_state, &st.height_state, &st.cue_state,
                   &st.occl_low_state, &st.occl_mid_state})
    if (!std::isfinite(*v)) *v = 0.0f;
}

// Distance from the listener along the unit direction u to the nearest wall, with walls pulled in
// by 0.2 m. In the default room, the default listener looking along +x gets 5.8 - 3 = 2.8 m. A
// zero direction meets no wall and gives 30 m; a listener beyond the inset wall gets the 0.3 m
// floor.
float wall_distance(const ObjectMixer& m, const std::array<float, 3>& u) {
  const std::array<float, 3> l{m.listener.x, m.listener.y, m.listener.z};
  const std::array<float, 3> hi{m.room_width - 0.2f, m.room_length - 0.2f, m.room_height - 0.2f};
  float w = INFINITY;
  for (size_t a = 0; a < 3; ++a) {
    if (std::fabs(u[a]) <= 0.0001f) continue;
    const float wall = u[a] > 0.0f ? hi[a] : 0.2f;
    w = std::min(w, (wall - l[a]) / u[a]);
  }
  return std::isfinite(w) ? std::max(w, 0.3f) : 30.0f;
}

}  // namespace

size_t collect_occluders(const ObjectMixer& m, std::array<const OccluderBox*, kMaxRoomObjects>& out) {
  const ListenerPose& l = m.listener;
  size_t count = 0;
  for (const OccluderBox& b : m.boxes) {
    // Strict comparisons, so a box still occludes when the listener is exactly on its face.
    const bool holds_listener = l.x > b.min[0] && l.x < b.max[0] && l.y > b.min[1] &&
                                l.y < b.max[1] && l.z > b.min[2] && l.z < b.max[2];
    if (!holds_listener && count < out.size()) out[count++] = &b;
  }
  return count;
}

// Clips the segment against each box one axis at a time; t0 to t1 is the fraction left inside.
// From x = 0 to x = 4, a box spanning 1 to 2 leaves 0.25 to 0.5, or 1 m. Boxes multiply, so two
// that each pass half leave a quarter.
std::array<float, 3> occlusion_gains(const std::array<float, 3>& from, const std::array<float, 3>& to,
                                     std::span<const OccluderBox* const> boxes) {
  std::array<float, 3> g{1.0f, 1.0f, 1.0f};
  const std::array<double, 3> dir{double(to[0]) - from[0], double(to[1]) - from[1],
                                  double(to[2]) - from[2]};
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (const OccluderBox* b : boxes) {
    double t0 = 0.0, t1 = 1.0;
    bool hit = true;
    for (size_t a = 0; a < 3 && hit; ++a) {
      // A segment parallel to this pair of faces cannot be divided by dir, so it hits only if it
      // runs between them.
      if (std::fabs(dir[a]) < 1e-9) {
        hit = from[a] > b->min[a] && from[a] < b->max[a];
        continue;
      }
      double ta = (b->min[a] - from[a]) / dir[a], tb = (b->max[a] - from[a]) / dir[a];
      // A negative direction meets the far face first.
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      hit = t0 <= t1;
    }
    if (!hit || (t1 - t0) * length <= 0.001) continue;
    const MaterialAcoustics& mat = material_acoustics(b->material);
    g[0] *= mat.transmission_low;
    g[1] *= mat.transmission_mid;
    g[2] *= mat.transmission_high;
  }
  return g;
}

void render_objects(ObjectMixer& m, const float* left, const float* right, size_t n,
                    const LayerSeparator* layers) {
  n = std::min<size_t>(n, 256);
  // Cleared before the early return, so without sources or an HRTF set readers find silence and an
  // empty dry list instead of the previous block.
  std::fill_n(m.left.begin(), n, 0.0f);
  std::fill_n(m.right.begin(), n, 0.0f);
  std::fill_n(m.send_left.begin(), n, 0.0f);
  std::fill_n(m.send_right.begin(), n, 0.0f);
  m.dry_count = 0;
  m.loudness_ratio = 1.0f;
  m.dry_energy = m.dry_energy_at_unity = 0.0;
  if (m.sources.empty() || !m.hrtf) return;
  const double rate = m.sample_rate;
  BlockContext c{left, right, n, false, {}, {}};
  c.k = {static_cast<float>(1 - pole(380, rate)), static_cast<float>(1 - pole(3500, rate)),
         static_cast<float>(1 - pole(4500, rate)), static_cast<float>(1 - pole(120, rate)),
         static_cast<float>(1 - pole(6000, rate))};

  std::array<const OccluderBox*, kMaxRoomObjects> occluders{};
  const size_t occluder_count = collect_occluders(m, occluders);

  bool solo = false, has_dl = false, has_dr = false, has_centre = false;
  // A muted solo does not count; otherwise muting it would silence every other source too.
  for (auto& s : m.sources) solo |= s->solo && !s->muted;
  auto active = [solo](const MixerSource& s) { return !s.muted && (!solo || s.solo); };
  size_t autos = 0;
  for (auto& s : m.sources) {
    if (!active(*s)) continue;
    has_dl |= s->role == ChannelRole::DirectLeft;
    has_dr |= s->role == ChannelRole::DirectRight;
    has_centre |= s->role == ChannelRole::Center;
    autos += s->role == ChannelRole::Auto;
  }

  if (has_dl && has_dr) {
    for (size_t i = 0; i < n; ++i) {
      const float l = left[i], r = right[i];
      m.corr_sum_ll += l * l;
      m.corr_sum_rr += r * r;
      m.corr_sum_lr += l * r;
      if (++m.corr_count >= m.corr_block) {
        // Normalised correlation of the finished window; the floor makes silence read as 0 rather
        // than divide by zero.
        float v = m.corr_sum_lr / std::max(std::sqrt(m.corr_sum_ll * m.corr_sum_rr), 1e-12f);
        v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        m.correlation += (v - m.correlation) * 0.15f;
        m.corr_sum_ll = m.corr_sum_rr = m.corr_sum_lr = 0.0f;
        m.corr_count = 0;
      }
    }
    // Full correlation gives u = 0 and moves the whole mid signal to the centre; none gives u = 1
    // and an empty centre. At 0.5, u is about 0.29 and the centre gets 0.71 of the mid.
    const float u = std::pow(1.0f - std::clamp(m.correlation, 0.0f, 1.0f), 1.8f);
    for (size_t i = 0; i < n; ++i) c.centre[i] = 0.5f * (left[i] + right[i]) * (1.0f - u);
    c.extracted = true;
  }

  // Covers half the remaining angle each block, using the wrapped difference so a turn across 180
  // degrees takes the short way.
  m.head_yaw = wrap_degrees(m.head_yaw + wrap_degrees(m.head_yaw_target - m.head_yaw) / 2.0f);

  // How much quieter a source straight behind gets: 0.08 at room scale 1, at most 0.45.
  const float rear_depth = std::clamp((m.room_scale - 1.0f) * 0.22f + 0.08f, 0.0f, 0.45f);
  const float e = std::max(0.5f, m.distance_emphasis);
  const float spread_excess = std::min(1.0f, m.spread - 1.0f);
  const size_t line = distance_line_length(m.sample_rate);
  const auto& dirs = m.hrtf->directions;

  struct Reference {
    bool set = false;
    float g = 1, send = 0, alpha = 1, delay = 0, gain = 0;
  } ref;
  double energy = 0.0, energy_unscaled = 0.0;

  for (auto& sp : m.sources) {
    MixerSource& s = *sp;
    if (!active(s)) continue;
    SourceRenderState& st = s.render;
    // Recomputed from the world point each block, so a moved listener takes effect without
    // touching the sources.
    const Direction dir = direction_from_position(m.listener, s.world_x, s.world_y, s.world_z);
    s.azimuth = dir.azimuth;
    s.elevation = dir.elevation;
    s.distance = std::clamp(dir.distance, 0.3f, 30.0f);
    // The smoothed values cover 8 percent of the gap per block, so the glide's speed depends on
    // the block size.
    s.smooth_azimuth = wrap_degrees(s.smooth_azimuth + 0.08f * wrap_degrees(s.azimuth - s.smooth_azimuth));
    s.smooth_elevation += 0.08f * (s.elevation - s.smooth_elevation);
    s.smooth_distance += 0.08f * (s.distance - s.smooth_distance);
    const float k_az = wrap_degrees(s.smooth_azimuth + m.head_yaw);
    const float k_rad = static_cast<float>(k_az * kDegToRad);

    // For a source at the listener's own position this yields a zero vector instead of a division
    // by zero.
    const float inv = 1.0f / std::max(dir.distance, 0.001f);
    const std::array<float, 3> unit{dir.dx * inv, dir.dy * inv, dir.dz * inv};
    const float w = wall_distance(m, unit);
    const float sd = s.smooth_distance;
    // Spread up to 1 shrinks the distance; above 1 it pushes towards the wall. At 2 m with the
    // wall at 4 m, a spread of 1.5 gives 3 m and 2 or more gives 4 m.
    const float de = m.spread <= 1.0f ? std::max(0.3f, sd * m.spread)
                                      : sd + std::max(0.0f, w - sd) * spread_excess;
    const float d = std::min(w, std::max(0.3f, de));
    // Unity gain at 2 m. With an emphasis of 1, 4 m gives 0.5, and the ends are 2 at 1 m and 0.125
    // at 16 m.
    const float g = std::pow(std::clamp(2.0f / d, 0.125f, 2.0f), e);
    const float da = std::clamp(d, 0.5f, 30.0f);
    float directivity = 1.0f;
    if (s.directivity.kind != Directivity::Kind::Omni) {
      // 1 when the angle equals facing, 0.5 at 90 degrees from it and 0 opposite; the
      // hypercardioid squares this, giving 0.25 at 90 degrees.
      const float card = (1.0f + std::cos(static_cast<float>((k_az - s.directivity.facing) * kDegToRad))) / 2.0f;
      directivity = s.directivity.kind == Directivity::Kind::Cardioid ? card : card * card;
    }
    const float gain = std::clamp(
        directivity * s.gain * g * (1.0f - (1.0f - (0.5f * std::cos(k_rad) + 0.5f)) * rear_depth), 0.0f, 2.0f);
    float alpha = 1.0f;
    // Air loss starts at 6 m, where the cutoff is about 16964 Hz at emphasis 1, and falls to 11875
    // Hz at 30 m. Nearer than that, alpha stays 1 and the filter passes its input.
    if (da >= 6.0f) {
      const double fa = std::clamp(19000.0 / (da * 0.02 * m.distance_emphasis + 1.0), 4000.0, 20000.0);
      alpha = static_cast<float>(1.0 - pole(fa, rate));
    }
    // The travel time at 343 m/s: 2 m at 44100 Hz is about 257 samples. The upper limit keeps the
    // interpolated read inside the line.
    const float delay = std::min(static_cast<float>(line - 66),
                                 std::max(0.0f, static_cast<float>(da * rate / 343.0)));
    // Direct left wins wherever it is in the list; direct right stands in only while nothing is
    // set.
    if (s.role == ChannelRole::DirectLeft || (s.role == ChannelRole::DirectRight && !ref.set))
      ref = {true, g, s.reverb_send, alpha, delay, gain};

    st.render_point = {m.listener.x + unit[0] * d, m.listener.y + unit[1] * d, m.listener.z + unit[2] * d};
    const std::array<float, 3> prev = st.occl_gains;
    std::array<float, 3> next{1.0f, 1.0f, 1.0f};
    if (occluder_count > 0)
      next = occlusion_gains(st.render_point, {m.listener.x, m.listener.y, m.listener.z},
                             std::span(occluders.data(), occluder_count));
    st.occl_gains = next;
    // The previous gains count too, so a source leaving cover still ramps back to 1 before the
    // filter is bypassed.
    const bool occluded = std::min({prev[0], prev[1], prev[2], next[0], next[1], next[2]}) < 0.999f;
    const float q = std::clamp(1.0f + 0.45f * m.front_back_cue * std::cos(k_rad) +
                                   0.4f * m.elevation_cue *
                                       static_cast<float>(std::sin(s.smooth_elevation * kDegToRad)),
                               0.45f, 2.0f);
    const bool cue = std::fabs(q - 1.0f) > 0.02f;

    // A linked source whose layer is gone plays by its role again.
    const std::span<const float> layer =
        layers && s.layer_id ? layers->layer_block(*s.layer_id) : std::span<const float>();
    double dry_energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      // A layer block shorter than n is completed with the mid signal.
      float x = layer.empty()        ? role_signal(s, c, i)
                : i < layer.size()   ? layer[i]
                                     : 0.5f * (left[i] + right[i]);
      x = s.eq.process(x);
      if (s.role == ChannelRole::AmbientLeft || s.role == ChannelRole::AmbientRight) {
        st.ambient_line[st.ambient_write] = x;
        x = st.ambient_line[(st.ambient_write + 1) % kAmbientLineLength];  // 720 samples old
        st.ambient_write = (st.ambient_write + 1) % kAmbientLineLength;
      }
      x *= gain;
      // Tapped after the gain but before distance delay, air loss and occlusion, which belong to
      // the direct sound.
      st.dry[i] = x;
      dry_energy += static_cast<double>(x) * x;
      st.air_state += (delay_read(st, line, x, delay) - st.air_state) * alpha;
      float y = st.air_state;
      if (occluded) {
        // t reaches 1 on the last sample, so the next block starts from the gains this one ended
        // with.
        const float t = static_cast<float>(i + 1) / static_cast<float>(n);
        const float gl = prev[0] + t * (next[0] - prev[0]), gm = prev[1] + t * (next[1] - prev[1]),
                    gh = prev[2] + t * (next[2] - prev[2]);
        st.occl_low_state += (y - st.occl_low_state) * c.k.occl_low;
        st.occl_mid_state += (y - st.occl_mid_state) * c.k.occl_mid;
        // The three bands add up to y again when all gains are 1.
        y = gl * st.occl_low_state + gm * (st.occl_mid_state - st.occl_low_state) +
            gh * (y - st.occl_mid_state);
      }
      if (cue) {
        st.cue_state += (y - st.cue_state) * c.k.cue;
        y = st.cue_state + q * (y - st.cue_state);
      }
      st.block[i] = y;
    }
    clear_if_not_finite(st);

    std::fill_n(m.temp_l.begin(), n, 0.0f);
    std::fill_n(m.temp_r.begin(), n, 0.0f);
    m.renderer.render_direction(st.voice, dirs, k_az, s.smooth_elevation, st.block.data(), n,
                                m.temp_l.data(), m.temp_r.data());
    // Dividing by g takes the distance gain back out, so reverb does not fade with distance: at 4
    // m, g = 0.5 doubles the send.
    const float send = s.reverb_send / g;
    for (size_t i = 0; i < n; ++i) {
      m.left[i] += m.temp_l[i];
      m.right[i] += m.temp_r[i];
      m.send_left[i] += m.temp_l[i] * send;
      m.send_right[i] += m.temp_r[i] * send;
    }
    energy += dry_energy;
    energy_unscaled += dry_energy / (static_cast<double>(g) * g);
    m.dry[m.dry_count++] = &s;
  }

  // Phantom centre between a direct pair without a centre source.
  if (!has_centre && c.extracted && ref.set) {
    SourceRenderState& st = m.centre_state;
    double centre_energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const float x = c.centre[i] * ref.gain;
      centre_energy += static_cast<double>(x) * x;
      st.air_state += (delay_read(st, line, x, ref.delay) - st.air_state) * ref.alpha;
      st.block[i] = st.air_state;
    }
    // The centre carries the pair's distance gain like the pair itself.
    energy += centre_energy;
    energy_unscaled += centre_energy / (static_cast<double>(ref.g) * ref.g);
    clear_if_not_finite(st);
    std::fill_n(m.temp_l.begin(), n, 0.0f);
    std::fill_n(m.temp_r.begin(), n, 0.0f);
    m.renderer.render_direction(st.voice, dirs, m.head_yaw, 0.0f, st.block.data(), n,
                                m.temp_l.data(), m.temp_r.data());
    const float send = ref.send / ref.g;
    for (size_t i = 0; i < n; ++i) {
      m.left[i] += m.temp_l[i];
      m.right[i] += m.temp_r[i];
      m.send_left[i] += m.temp_l[i] * send;
      m.send_right[i] += m.temp_r[i] * send;
    }
  }

  // Each Auto source plays the full input again, so the mix drops by the square root of their
  // number: 0.707 for two, and the 0.6 floor from three on.
  const float h = std::clamp(1.0f / std::sqrt(static_cast<float>(std::max<size_t>(autos, 1))), 0.6f, 1.0f);
  if (h != 1.0f) {
    for (size_t i = 0; i < n; ++i) {
      m.left[i] *= h;
      m.right[i] *= h;
      m.send_left[i] *= h;
      m.send_right[i] *= h;
    }
    // The dry blocks follow, which keeps reflections in proportion to the direct sound.
    for (size_t k = 0; k < m.dry_count; ++k)
      for (size_t i = 0; i < n; ++i) m.dry[k]->render.dry[i] *= h;
  }
  m.dry_energy = energy;
  m.dry_energy_at_unity = energy_unscaled;
  // With every source at 4 m and emphasis 1 this is 0.25. Scaling by h is not counted in either
  // energy and would cancel here anyway.
  m.loudness_ratio = energy_unscaled > 0.0
                         ? static_cast<float>(std::clamp(energy / energy_unscaled, 0.05, 4.0))
                         : 1.0f;
}

}  // namespace ondara
