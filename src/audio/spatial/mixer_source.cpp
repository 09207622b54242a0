/*
 * Holds the helpers behind mixer sources: names for roles and types, delay line sizing, state
 * reset, and conversion between world positions and directions from the listener.
 * place_from_direction and direction_from_position are inverses apart from clamping and rounding,
 * and share one convention: azimuth 0 points along +y and 90 along +x.
 */
#include "audio/spatial/mixer_source.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"

namespace ondara {
namespace {

// Entries are indexed by the numeric value of ChannelRole, so both tables must keep the enum's
// order.
constexpr std::array<std::string_view, 9> kRoleNames{
    "auto", "direct_l", "direct_r", "center", "ambient_l", "ambient_r", "lfe", "height_l", "height_r"};
constexpr std::array<std::string_view, 9> kRoleReports{
    "Auto",        "DirectLeft",   "DirectRight", "Center",     "AmbientLeft",
    "AmbientRight", "LFEBass",     "HeightLeft",  "HeightRight"};

}  // namespace

ChannelRole channel_role_from_name(std::string_view name) {
  for (size_t i = 0; i < kRoleNames.size(); ++i)
    if (kRoleNames[i] == name) return static_cast<ChannelRole>(i);
  return ChannelRole::Auto;
}

// The modulo keeps an out-of-range value inside the table; 9 would read as entry 0.
std::string_view channel_role_name(ChannelRole role) { return kRoleNames[static_cast<size_t>(role) % 9]; }
std::string_view channel_role_report(ChannelRole role) { return kRoleReports[static_cast<size_t>(role) % 9]; }

std::string_view source_type_name(SourceType type) {
  switch (type) {
    case SourceType::Stereo: return "stereo";
    case SourceType::Channel: return "channel";
    case SourceType::Mono: break;
  }
  return "mono";
}

size_t distance_line_length(float rate) {
  // A rate of 48000 needs 4266 samples and is raised to 5120; 96000 needs 8464, if the capacity
  // allows.
  const double need = std::ceil(30.0 * static_cast<double>(rate) / 343.0) + 67.0;
  return static_cast<size_t>(std::clamp(need, 5120.0, static_cast<double>(kDistanceLineCapacity)));
}

void SourceRenderState::clear() {
  voice.clear();
  delay_line.fill(0.0f);
  ambient_line.fill(0.0f);
  delay_write = ambient_write = 0;
  air_state = lfe_state = height_state = cue_state = occl_low_state = occl_mid_state = 0.0f;
  // The gains reset to 1, not 0, so a cleared source is not muted.
  occl_gains = {1.0f, 1.0f, 1.0f};
}

float clamp_coordinate(float v) {
  // Infinity goes to the limit on its own side, NaN to 0.
  return std::isfinite(v) ? std::clamp(v, -kMaxCoordinate, kMaxCoordinate)
                          : (std::isnan(v) ? 0.0f : std::copysign(kMaxCoordinate, v));
}

std::array<float, 3> place_from_direction(const ListenerPose& l, float azimuth, float elevation,
                                          float distance) {
  constexpr double kRad = 0.017453292;
  const double a = (static_cast<double>(l.azimuth) + azimuth) * kRad, e = elevation * kRad;
  return {clamp_coordinate(static_cast<float>(l.x + distance * std::cos(e) * std::sin(a))),
          clamp_coordinate(static_cast<float>(l.y + distance * std::cos(e) * std::cos(a))),
          clamp_coordinate(static_cast<float>(l.z + distance * std::sin(e)))};
}

Direction direction_from_position(const ListenerPose& l, float x, float y, float z) {
  const double dx = static_cast<double>(x) - l.x, dy = static_cast<double>(y) - l.y,
               dz = static_cast<double>(z) - l.z;
  const double h = std::sqrt(dx * dx + dy * dy);
  // The listener's azimuth may have drifted past 180 while gliding, so the difference is wrapped.
  const float az = wrap_into_180(static_cast<float>(std::atan2(dx, dy) * 57.29578) - l.azimuth);
  // The floor on h gives almost 90 degrees for a source straight overhead and 0 for one exactly at
  // the listener.
  const auto el = static_cast<float>(std::atan2(dz, std::max(h, 0.0001)) * 57.29578);
  // The offsets returned stay in world axes; only the azimuth is relative to the listener's
  // heading.
  return {az, el, static_cast<float>(std::sqrt(h * h + dz * dz)), static_cast<float>(dx),
          static_cast<float>(dy), static_cast<float>(dz)};
}

}  // namespace ondara
