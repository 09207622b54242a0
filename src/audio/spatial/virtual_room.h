#pragma once
// The virtual room as the interface describes it: a shoebox with materials,
// a listener, sound sources and box-shaped objects, read from JSON text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spatial/mixer_source.h"
#include "audio/spatial/room_material.h"
#include "util/json/reader.h"
#include "util/result.h"

namespace ondara {

inline constexpr size_t kMaxRoomSources = 16;

// A room's width, length and height are kept within 0.5 m (the room tracer's
// smallest room; a smaller box holds no listener) and 1 km (larger than any
// hall; beyond it every reflection is past the 17 m path limit anyway), and an
// object's extents within +-1 km. The bounds keep every geometry loop short:
// a 17 m path crosses at most 35 wall planes per axis.
inline constexpr float kMinRoomDimension = 0.5f;
inline constexpr float kMaxRoomDimension = 1000.0f;

struct RoomMaterials {
  RoomMaterial walls = RoomMaterial::Plaster;  // all four walls
  RoomMaterial floor = RoomMaterial::Carpet;
  RoomMaterial ceiling = RoomMaterial::Plaster;
};

struct RoomSource {
  uint32_t id = 0;
  float x = 0, y = 0, z = 0, gain = 1;
};

// A box from (x, y, z) to (x + w, y + l, z + h).
struct RoomObject {
  float x = 0, y = 0, z = 0, w = 0, l = 0, h = 0;
  RoomMaterial material = RoomMaterial::Concrete;
};

struct SpeakerAt {
  uint32_t id = 0;
  float x = 0, y = 0, z = 0;
};

struct VirtualRoom {
  float width = 6.0f, length = 8.0f, height = 3.0f;
  RoomMaterials absorption;
  ListenerPose listener;
  std::vector<RoomSource> sources;
  std::vector<RoomObject> objects;
};

// 6 x 8 x 3 m, plaster walls and ceiling, carpet floor, the listener at
// (3, 4, 1.7) facing +y, sources 0 and 1 at (1.5, 1, 1.2) and (4.5, 1, 1.2).
VirtualRoom initial_virtual_room();

// One room from text: shape and types only ("missing field `sources` at
// line 1 column 40", "trailing characters at …"); sizes are not checked.
Result<VirtualRoom> parse_virtual_room(std::string_view text);

// The room's own limits: "room has too many sources (at most 16)",
// "room has too many objects (at most 64)".
Result<void> check_room_limits(const VirtualRoom& room);

// A positive room size and every object extent brought into the bounds above
// (sizes that are not positive are refused before this).
void clamp_room_dimensions(VirtualRoom& room);

// The box of an object, coordinates clamped to +-1e6 m.
OccluderBox object_box(const RoomObject& object);

bool json_read(JsonReader& r, RoomMaterial& out);
bool json_read(JsonReader& r, SpeakerAt& out);

}  // namespace ondara
