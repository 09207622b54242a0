#pragma once
// Early reflections of the shoebox room: image sources up to the second
// order for the room's sources (fed with the programme) or for the mixer's
// objects (fed with their dry blocks), each path delayed, filtered in three
// bands and rendered through 36 shared direction bins (reflection_render.h).
// Behind the engine mutex; rebuilds and rendering run on the audio thread and
// never allocate.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/spatial/binaural_renderer.h"
#include "audio/spatial/object_mixer.h"
#include "audio/spatial/room_state.h"

namespace ondara {

// 32 mixer objects x 24 images (room sources: 16 x 25).
inline constexpr size_t kMaxReflectionPaths = 768;
inline constexpr size_t kDirectionBins = 36;
inline constexpr float kMaxPathLength = 17.0f;  // metres

struct ReflectionPath {
  uint64_t delay = 0;  // samples
  float gain = 0;
  float low = 0, mid = 0, high = 0;  // below 380 Hz, 380 … 3500 Hz, above
  float azimuth = 0, elevation = 0;  // degrees, relative to the listener's facing
  uint8_t bounce_count = 0;
  uint32_t source = 0;
  std::array<float, 3> image{};
  std::array<float, 3> occlusion{1.0f, 1.0f, 1.0f};  // low, mid, high
};

struct PathState {
  uint32_t signal = 0;  // index into EarlyReflections::signals
  float elevation = 0;
  float delay = 0, gain = 0, azimuth = 0;
  float target_delay = 0, target_gain = 0, target_azimuth = 0;
};

// A signal the paths read: the programme, or one object's dry block.
inline constexpr size_t kReflectionSignals = kMaxMixerSources;
struct ReflectionSignal {
  uint32_t id = 0;
  bool used = false;
  bool written = false;  // in this block
  size_t write = 0, block_start = 0;
  float low_state = 0, high_state = 0;  // the 380 Hz and 3500 Hz one-poles
};

struct DirectionBin {
  BinauralVoice voice;
  alignas(64) std::array<float, 256> buffer{};
  bool used = false;
};

struct ReflectionKey {
  uint32_t id = 0;
  std::array<float, 3> point{};
};

struct EarlyReflections {
  EarlyReflections();

  std::vector<ReflectionPath> paths;  // capacity kMaxReflectionPaths
  std::vector<PathState> states;      // one per path, same capacity
  // Three band rings per signal, each long enough for the longest path at
  // the stream's rate; empty until a stream opens (nothing is rendered).
  std::vector<float> rings;
  size_t ring_length = 0;
  std::array<ReflectionSignal, kReflectionSignals> signals{};
  std::array<DirectionBin, kDirectionBins> bins;
  BinauralRenderer renderer;
  std::vector<ReflectionKey> object_keys;  // capacity kMaxMixerSources
  bool objects_mode = false;
  float reflection_yaw = 0.0f;
  // The last block's output.
  alignas(64) std::array<float, 256> left{}, right{};
};

// Ring length for a rate: the 17 m path plus a block and a margin.
size_t reflection_ring_length(float rate);
// Ring storage for a rate, made outside the engine mutex.
std::vector<float> make_reflection_rings(float rate);

struct SpatialState;

// Rebuilds the paths from the room's sources and sends the room scene with
// its geometry.
void rebuild_early_reflections(SpatialState& s);
// Rebuilds the paths from the mixer objects' render points (no direct
// paths); sends the room scene only when a rebuild was forced.
void rebuild_object_reflections(SpatialState& s, std::span<const ReflectionKey> keys);
// One block (n <= 256): the room sources' glide, a rebuild when due, and
// every path fed with `mono`, into EarlyReflections::left/right.
void render_room_sources(SpatialState& s, const float* mono, size_t n);
// One block of the mixer objects' reflections, each path fed with its
// object's dry block (after render_objects).
void render_object_reflections(SpatialState& s, size_t n);
// Zeroes every ring, filter and bin.
void reset_reflections(EarlyReflections& r);

}  // namespace ondara
