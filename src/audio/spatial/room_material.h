#pragma once
// The eleven surface materials of a virtual room and their fixed acoustic
// values (occlusion transmissions, absorptions, brightness, scattering).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondara {

enum class RoomMaterial : uint8_t {
  Concrete, Wood, Carpet, Glass, Curtain, Brick, Plaster, Fabric, Open, Grass, Panel
};
inline constexpr size_t kRoomMaterialCount = 11;
inline constexpr size_t kOctaveBandCount = 6;  // 125, 250, 500, 1000, 2000, 4000 Hz

struct MaterialAcoustics {
  float transmission_low, transmission_mid, transmission_high;
  float broadband_absorption;
  float brightness_hz;
  std::array<float, kOctaveBandCount> band_absorption;
  float scattering;
  float mean_band_absorption() const;
};

const MaterialAcoustics& material_acoustics(RoomMaterial m);
// Exact, case-sensitive lower-case names.
std::optional<RoomMaterial> room_material_from_name(std::string_view name);
std::string_view room_material_name(RoomMaterial m);

inline constexpr size_t kMaxRoomObjects = 64;

// A box of one material, from its minimum to its maximum corner.
struct OccluderBox {
  std::array<float, 3> min{}, max{};
  RoomMaterial material = RoomMaterial::Concrete;
};

}  // namespace ondara
