/*
 * Looks up a room material's name and acoustic figures in two constant arrays. Both are indexed by
 * the enum's numeric value, so the enumerators, kNames and kTable must keep the same order.
 * Nothing here changes at run time, so the lookups need no lock.
 */
#include "audio/spatial/room_material.h"

namespace ondara {
namespace {

constexpr std::array<std::string_view, kRoomMaterialCount> kNames{
    "concrete", "wood", "carpet", "glass", "curtain", "brick",
    "plaster",  "fabric", "open", "grass", "panel"};

// Rows fill MaterialAcoustics in member order, so reordering its fields would silently shift the
// numbers. The inner braces are the octave bands, lowest first.
constexpr std::array<MaterialAcoustics, kRoomMaterialCount> kTable{{
    {0.35f, 0.12f, 0.05f, 0.02f, 8000.0f, {0.01f, 0.01f, 0.02f, 0.02f, 0.02f, 0.03f}, 0.1f},
    {0.5f, 0.2f, 0.08f, 0.1f, 4000.0f, {0.19f, 0.14f, 0.09f, 0.06f, 0.06f, 0.05f}, 0.2f},
    {0.8f, 0.5f, 0.3f, 0.35f, 1500.0f, {0.03f, 0.09f, 0.2f, 0.54f, 0.7f, 0.72f}, 0.3f},
    {0.45f, 0.18f, 0.07f, 0.04f, 9000.0f, {0.18f, 0.06f, 0.04f, 0.03f, 0.02f, 0.02f}, 0.05f},
    {0.85f, 0.55f, 0.35f, 0.6f, 800.0f, {0.07f, 0.31f, 0.49f, 0.75f, 0.7f, 0.6f}, 0.45f},
    {0.35f, 0.12f, 0.05f, 0.05f, 3500.0f, {0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f}, 0.25f},
    {0.45f, 0.15f, 0.06f, 0.08f, 6000.0f, {0.29f, 0.1f, 0.05f, 0.04f, 0.07f, 0.09f}, 0.1f},
    {0.7f, 0.35f, 0.15f, 0.6f, 2000.0f, {0.49f, 0.66f, 0.8f, 0.88f, 0.82f, 0.7f}, 0.5f},
    {1.0f, 1.0f, 1.0f, 1.0f, 20000.0f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 0.0f},
    {0.9f, 0.7f, 0.5f, 0.45f, 2500.0f, {0.11f, 0.26f, 0.6f, 0.69f, 0.92f, 0.99f}, 0.4f},
    {0.75f, 0.4f, 0.2f, 0.85f, 1500.0f, {0.35f, 0.8f, 0.95f, 0.98f, 0.98f, 0.98f}, 0.3f},
}};

}  // namespace

// A plain average, independent of broadband_absorption: carpet's bands sum to 2.28 and give 0.38,
// while its broadband value is 0.35.
float MaterialAcoustics::mean_band_absorption() const {
  float sum = 0.0f;
  for (float a : band_absorption) sum += a;
  return sum / 6.0f;
}

// A value outside the enum reads row 0, concrete, instead of past the table.
const MaterialAcoustics& material_acoustics(RoomMaterial m) {
  return kTable[static_cast<size_t>(m) < kRoomMaterialCount ? static_cast<size_t>(m) : 0];
}

std::optional<RoomMaterial> room_material_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<RoomMaterial>(i);
  return std::nullopt;
}

std::string_view room_material_name(RoomMaterial m) {
  return kNames[static_cast<size_t>(m) < kRoomMaterialCount ? static_cast<size_t>(m) : 0];
}

}  // namespace ondara
