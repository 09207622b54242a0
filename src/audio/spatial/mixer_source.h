#pragma once
// The 3D mixer's objects: MixerSource with its rendering state, roles,
// directivity and placement in the room.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/spatial/binaural_renderer.h"
#include "audio/spatial/source_eq.h"

namespace ondara {

enum class ChannelRole : uint8_t {
  Auto, DirectLeft, DirectRight, Center, AmbientLeft, AmbientRight, LfeBass, HeightLeft, HeightRight
};
enum class SourceType : uint8_t { Mono, Stereo, Channel };

// Exact, case-sensitive; anything else is Auto.
ChannelRole channel_role_from_name(std::string_view name);
std::string_view channel_role_name(ChannelRole role);    // "auto", "direct_l", …
std::string_view channel_role_report(ChannelRole role);  // "Auto", "DirectLeft", …
std::string_view source_type_name(SourceType type);

struct Directivity {
  enum class Kind : uint8_t { Omni, Cardioid, Hypercardioid } kind = Kind::Omni;
  float facing = 0.0f;  // degrees, stored as given
};

// The distance delay holds 30 m at any rate up to 192 kHz
// (max(5120, ceil(30 R / 343) + 67) samples); the length in use follows the rate.
inline constexpr size_t kDistanceLineCapacity = 16860;
inline constexpr size_t kAmbientLineLength = 721;
size_t distance_line_length(float rate);

struct SourceRenderState {
  void clear();  // delay lines, filter states and voice zeroed; occlusion 1

  BinauralVoice voice;
  std::array<float, kDistanceLineCapacity> delay_line{};
  size_t delay_write = 0;
  std::array<float, kAmbientLineLength> ambient_line{};
  size_t ambient_write = 0;
  alignas(64) std::array<float, 256> block{};  // the rendered block before the binaural step
  alignas(64) std::array<float, 256> dry{};    // the dry block for the reflections
  float air_state = 0, lfe_state = 0, height_state = 0, cue_state = 0;
  float occl_low_state = 0, occl_mid_state = 0;
  std::array<float, 3> occl_gains{1.0f, 1.0f, 1.0f};
  std::array<float, 3> render_point{};  // where the block was rendered from
};

struct ListenerPose {
  float x = 3.0f, y = 4.0f, z = 1.7f, azimuth = 0.0f;
};

struct MixerSource {
  SourceRenderState render;
  std::string name;
  std::optional<uint32_t> layer_id;
  Directivity directivity;
  SourceEq eq;
  uint32_t id = 0;
  float azimuth = 0, elevation = 0, distance = 2.0f;
  float world_x = 0, world_y = 0, world_z = 0;
  float base_distance = 2.0f;
  float gain = 1.0f;
  float reverb_send = 1.0f;
  float smooth_azimuth = 0, smooth_elevation = 0, smooth_distance = 2.0f;
  bool muted = false, solo = false;
  SourceType type = SourceType::Mono;
  ChannelRole role = ChannelRole::Auto;
};

// Largest coordinate or size accepted anywhere in the room, metres.
inline constexpr float kMaxCoordinate = 1.0e6f;
// A finite value within +-1e6 (NaN reads as 0).
float clamp_coordinate(float v);

struct Direction {
  float azimuth, elevation, distance, dx, dy, dz;
};
// Placement from a direction around a listener, and the direction of a point.
std::array<float, 3> place_from_direction(const ListenerPose& l, float azimuth, float elevation,
                                          float distance);
Direction direction_from_position(const ListenerPose& l, float x, float y, float z);

}  // namespace ondara
