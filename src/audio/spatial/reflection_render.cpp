/*
 * Renders early reflections from stored bands instead of filtering each path. Each input signal,
 * either the shared mono or one object's dry block, is split into three bands and written to
 * rings; every reflected path then reads them at its own delay and band gains into one of 36
 * direction bins, and each bin in use gets one binaural pass. Paths need their signals assigned
 * first, and in objects mode render_objects must already have filled this block's dry list.
 */
#include "audio/spatial/reflection_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/spatial_kernels.h"
#include "audio/spatial/spatial_state.h"

namespace ondara {
namespace {

constexpr uint32_t kProgramme = UINT32_MAX;  // the room sources' one signal
// Each ring repeats its first samples after its end, so a block's read (a
// block plus one sample) is one contiguous span.
constexpr size_t kRingGuard = 257;
constexpr size_t kBands = 3;

size_t ring_stride(const EarlyReflections& r) { return r.ring_length + kRingGuard; }

// A signal's bands lie next to each other: signal 2, band 1 starts at stride 7. clear_signal
// relies on this to wipe all three with one memset.
float* band_ring(EarlyReflections& r, size_t signal, size_t band) {
  return r.rings.data() + (signal * kBands + band) * ring_stride(r);
}

void clear_signal(EarlyReflections& r, size_t k, uint32_t id) {
  r.signals[k] = {};
  r.signals[k].id = id;
  r.signals[k].used = true;
  // Without this, a new owner of the slot would play the previous one's echoes.
  if (!r.rings.empty()) std::memset(band_ring(r, k, 0), 0, kBands * ring_stride(r) * sizeof(float));
}

size_t signal_for(EarlyReflections& r, uint32_t id) {
  // An existing slot is looked for first, so an object keeps its ring and its sounding tail.
  for (size_t k = 0; k < r.signals.size(); ++k)
    if (r.signals[k].used && r.signals[k].id == id) return k;
  for (size_t k = 0; k < r.signals.size(); ++k) {
    if (r.signals[k].used) continue;
    clear_signal(r, k, id);
    return k;
  }
  return 0;  // more objects than signals cannot happen: both are capped alike
}

double one_pole(double f, double rate) {
  return 1.0 - std::exp(-2.0 * kPi * std::clamp(f / rate, 0.0001, 0.45));
}

// Null means the signal has no input this block, for example because its object is muted; its
// paths are then skipped.
const float* signal_block(const ReflectionSignal& sig, const float* mono,
                          const ObjectMixer* objects) {
  if (sig.id == kProgramme) return mono;
  if (!objects) return nullptr;
  for (size_t k = 0; k < objects->dry_count; ++k)
    if (objects->dry[k]->id == sig.id) return objects->dry[k]->render.dry.data();
  return nullptr;
}

// Splits the block into its bands and writes them at the signal's position.
void write_signal(EarlyReflections& r, size_t k, const float* x, size_t n, float c_high,
                  float c_low) {
  ReflectionSignal& sig = r.signals[k];
  float* low = band_ring(r, k, 0);
  float* mid = band_ring(r, k, 1);
  float* high = band_ring(r, k, 2);
  const size_t length = r.ring_length;
  float u1 = sig.high_state, u2 = sig.low_state;
  size_t w = sig.write;
  // Kept because the paths read relative to the block's first sample, after write has moved on.
  sig.block_start = w;
  for (size_t i = 0; i < n; ++i) {
    u1 += (x[i] - u1) * c_high;
    u2 += (x[i] - u2) * c_low;
    // The three bands sum back to x, so equal band gains leave the sound uncoloured.
    low[w] = u2, mid[w] = u1 - u2, high[w] = x[i] - u1;
    if (w < kRingGuard)
      low[length + w] = low[w], mid[length + w] = mid[w], high[length + w] = high[w];
    if (++w == length) w = 0;
  }
  sig.write = w;
  sig.high_state = std::isfinite(u1) ? u1 : 0.0f;
  sig.low_state = std::isfinite(u2) ? u2 : 0.0f;
}

DirectionBin& bin_for(EarlyReflections& r, const PathState& st, size_t n) {
  const float a = wrap_degrees(st.azimuth);
  // Columns are 30 degrees wide from -180: 45 degrees falls in column 7. Exactly 180 would give 12
  // and is held at 11.
  const size_t column =
      std::min<size_t>(11, static_cast<size_t>(std::max(0.0f, (a + 180.0f) / 30.0f)));
  const size_t row = st.elevation < -20.0f ? 0 : st.elevation > 20.0f ? 24 : 12;
  DirectionBin& bin = r.bins[column + row];
  // Cleared on first use, so untouched bins cost nothing.
  if (!bin.used) {
    std::fill_n(bin.buffer.begin(), n, 0.0f);
    bin.used = true;
  }
  return bin;
}

// Moves every path a tenth of the way to its target each block, so changed delays and gains do not
// click. It runs before the early returns of render_reflection_paths, so paths keep up even while
// reflections are inaudible.
void glide_paths(SpatialState& s) {
  EarlyReflections& r = s.reflections;
  for (PathState& st : r.states) {
    st.delay += (st.target_delay - st.delay) * 0.1f;
    st.gain += (st.target_gain - st.gain) * 0.1f;
    st.azimuth += 0.1f * wrap_into_180(st.target_azimuth - st.azimuth);
  }
  r.reflection_yaw += 0.5f * wrap_into_180(s.listener.scene_yaw - r.reflection_yaw);
  if (!std::isfinite(r.reflection_yaw)) r.reflection_yaw = 0.0f;
}

void play_bins(SpatialState& s, size_t n) {
  EarlyReflections& r = s.reflections;
  const auto& dirs = s.room.hrtf->directions;
  r.renderer.begin_mix();
  for (size_t b = 0; b < r.bins.size(); ++b) {
    DirectionBin& bin = r.bins[b];
    if (!bin.used) continue;
    // The middle of the column, so column 6 plays at 15 degrees. Yaw is added here to all bins
    // alike, which turns the whole field without sorting paths anew.
    const float az = wrap_degrees(-165.0f + 30.0f * static_cast<float>(b % 12) + r.reflection_yaw);
    const float el = b < 12 ? -40.0f : b < 24 ? 0.0f : 40.0f;
    r.renderer.render_direction(bin.voice, dirs, az, el, bin.buffer.data(), n, r.left.data(),
                                r.right.data());
  }
  r.renderer.finish_mix(r.left.data(), r.right.data());
}

}  // namespace

size_t reflection_ring_floats(float rate) {
  return kReflectionSignals * kBands * (reflection_ring_length(rate) + kRingGuard);
}

void assign_reflection_signals(EarlyReflections& r, bool fresh) {
  if (fresh) r.signals.fill({});
  if (!r.objects_mode) {
    // Cleared only when slot 0 belongs to something else, so a mere change of paths keeps the
    // programme's tail.
    if (!r.signals[0].used || r.signals[0].id != kProgramme) {
      r.signals.fill({});
      clear_signal(r, 0, kProgramme);
    }
    for (PathState& st : r.states) st.signal = 0;
    return;
  }
  for (ReflectionSignal& sig : r.signals) {
    const bool kept = std::any_of(r.object_keys.begin(), r.object_keys.end(),
                                  [&](const ReflectionKey& key) { return key.id == sig.id; });
    // Slots are released before signal_for runs below, so new objects can take them.
    if (!kept || sig.id == kProgramme) sig.used = false;
  }
  for (size_t p = 0; p < r.paths.size() && p < r.states.size(); ++p)
    r.states[p].signal = static_cast<uint32_t>(signal_for(r, r.paths[p].source));
}

void render_reflection_paths(SpatialState& s, const float* mono, const ObjectMixer* objects,
                             size_t n) {
  EarlyReflections& r = s.reflections;
  std::fill_n(r.left.begin(), n, 0.0f);
  std::fill_n(r.right.begin(), n, 0.0f);
  glide_paths(s);
  if (r.rings.empty() || !s.room.hrtf || r.states.size() != r.paths.size()) return;
  // A reverb amount of 0.5 gives 0.7; from 0.75 up it stays at 1.05.
  const float level = std::min(1.5f, 2.0f * std::clamp(s.room.reverb_amount, 0.0f, 1.0f)) * 0.7f;
  if (level <= 0.0008f) return;
  const double rate = s.room.sample_rate;
  const auto c_high = static_cast<float>(one_pole(3500.0, rate));
  const auto c_low = static_cast<float>(one_pole(380.0, rate));
  for (size_t k = 0; k < r.signals.size(); ++k) {
    ReflectionSignal& sig = r.signals[k];
    const float* x = sig.used ? signal_block(sig, mono, objects) : nullptr;
    // A signal without input does not advance its ring, so its paths must not read it this block.
    sig.written = x != nullptr;
    if (x) write_signal(r, k, x, n, c_high, c_low);
  }
  for (DirectionBin& bin : r.bins) bin.used = false;
  const size_t length = r.ring_length;
  // A block's reads stay behind its writes and within the ring.
  const float max_delay = static_cast<float>(length - kRingGuard - 1);
  for (size_t p = 0; p < r.paths.size(); ++p) {
    const ReflectionPath& path = r.paths[p];
    const PathState& st = r.states[p];
    if (path.bounce_count == 0 || !r.signals[st.signal].written) continue;
    DirectionBin& bin = bin_for(r, st, n);
    const float delay = std::clamp(st.delay, 0.0f, max_delay);
    const auto whole = static_cast<size_t>(delay);
    // Starts one sample older than the whole delay, for the interpolation. With length 1000, block
    // start 10 and delay 20.25, start is 989 with fraction 0.25; a 256-sample block then runs past
    // 999 into the guard copy. Adding twice the length keeps the unsigned sum from wrapping.
    const size_t start = (r.signals[st.signal].block_start + 2 * length - whole - 1) % length;
    const float g = level * st.gain;
    const ReflectionTap tap{band_ring(r, st.signal, 0) + start,
                            band_ring(r, st.signal, 1) + start,
                            band_ring(r, st.signal, 2) + start,
                            delay - static_cast<float>(whole),
                            g * path.low,
                            g * path.mid,
                            g * path.high};
    mix_reflection(tap, n, bin.buffer.data());
  }
  play_bins(s, n);
}

// Silences the tails but keeps each slot's owner, so the signal indices held by the paths stay
// valid.
void reset_reflection_signals(EarlyReflections& r) {
  for (size_t k = 0; k < r.signals.size(); ++k)
    if (r.signals[k].used) clear_signal(r, k, r.signals[k].id);
}

}  // namespace ondara
