/*
 * Reads a room description from JSON text and brings it within the limits the geometry code works
 * with. Each reader gives json_read_record() a table of field names and lambdas that write
 * straight into the target struct, and nested records call the next reader down.
 * parse_virtual_room() checks shape and types only, so check_room_limits() and
 * clamp_room_dimensions() have to follow before the counts and sizes can be relied on.
 * object_box() then turns an object's corner and extents into two corners.
 */
#include "audio/spatial/virtual_room.h"

#include <algorithm>
#include <string>

namespace ondara {
namespace {

// A failure part way leaves the fields already read in `m`; parse_virtual_room() discards the
// whole room in that case.
bool read_materials(JsonReader& r, RoomMaterials& m) {
  return json_read_record(r, "RoomMaterials",
                          {
                              {"walls", [&](JsonReader& r) { return json_read(r, m.walls); }},
                              {"floor", [&](JsonReader& r) { return json_read(r, m.floor); }},
                              {"ceiling", [&](JsonReader& r) { return json_read(r, m.ceiling); }},
                          });
}

bool read_listener(JsonReader& r, ListenerPose& l) {
  return json_read_record(r, "ListenerPosition",
                          {
                              {"x", [&](JsonReader& r) { return json_read(r, l.x); }},
                              {"y", [&](JsonReader& r) { return json_read(r, l.y); }},
                              {"z", [&](JsonReader& r) { return json_read(r, l.z); }},
                              {"azimuth", [&](JsonReader& r) { return json_read(r, l.azimuth); }},
                          });
}

// No field here is marked kOptional, gain included, so the struct's default gain of 1 does not
// stand in for a missing one.
bool read_source(JsonReader& r, RoomSource& s) {
  return json_read_record(r, "AudioSource",
                          {
                              {"id", [&](JsonReader& r) { return json_read(r, s.id); }},
                              {"x", [&](JsonReader& r) { return json_read(r, s.x); }},
                              {"y", [&](JsonReader& r) { return json_read(r, s.y); }},
                              {"z", [&](JsonReader& r) { return json_read(r, s.z); }},
                              {"gain", [&](JsonReader& r) { return json_read(r, s.gain); }},
                          });
}

// Extents are stored as read, negative ones too; clamp_room_dimensions() bounds them later.
bool read_object(JsonReader& r, RoomObject& o) {
  return json_read_record(r, "RoomObject",
                          {
                              {"x", [&](JsonReader& r) { return json_read(r, o.x); }},
                              {"y", [&](JsonReader& r) { return json_read(r, o.y); }},
                              {"z", [&](JsonReader& r) { return json_read(r, o.z); }},
                              {"w", [&](JsonReader& r) { return json_read(r, o.w); }},
                              {"l", [&](JsonReader& r) { return json_read(r, o.l); }},
                              {"h", [&](JsonReader& r) { return json_read(r, o.h); }},
                              {"material", [&](JsonReader& r) { return json_read(r, o.material); }},
                          });
}

// Reads a JSON list of any record type. `element` is a plain function pointer, so a reader such as
// read_source can be passed by name and must match T exactly.
template <typename T>
bool read_list(JsonReader& r, std::vector<T>& out, bool (*element)(JsonReader&, T&)) {
  out.clear();
  return json_read_list(r, [&](JsonReader& er) {
    // A fresh value per element keeps fields of the previous one from carrying over, and it is
    // appended only after it was read completely.
    T value{};
    if (!element(er, value)) return false;
    out.push_back(value);
    return true;
  });
}

// Only `objects` may be absent, which leaves the list as it was: empty for the new room that
// parse_virtual_room() passes in. List lengths are not limited here.
bool read_room(JsonReader& r, VirtualRoom& room) {
  return json_read_record(
      r, "VirtualRoom",
      {
          {"width", [&](JsonReader& r) { return json_read(r, room.width); }},
          {"length", [&](JsonReader& r) { return json_read(r, room.length); }},
          {"height", [&](JsonReader& r) { return json_read(r, room.height); }},
          {"absorption", [&](JsonReader& r) { return read_materials(r, room.absorption); }},
          {"listener", [&](JsonReader& r) { return read_listener(r, room.listener); }},
          {"sources", [&](JsonReader& r) { return read_list(r, room.sources, read_source); }},
          {"objects", [&](JsonReader& r) { return read_list(r, room.objects, read_object); },
           JsonField::kOptional},
      });
}

}  // namespace

bool json_read(JsonReader& r, RoomMaterial& out) {
  size_t index = 0;
  if (!json_read_variant(r,
                         {"concrete", "wood", "carpet", "glass", "curtain", "brick", "plaster",
                          "fabric", "open", "grass", "panel"},
                         index))
    return false;
  // The position in the name list becomes the enum value, "carpet" giving 2, so the list must keep
  // the order of RoomMaterial's enumerators. On failure `out` is untouched.
  out = static_cast<RoomMaterial>(index);
  return true;
}

// A VirtualRoom holds no SpeakerAt; this overload serves callers that read speaker positions
// separately. Coordinates are taken as they come, without bounds.
bool json_read(JsonReader& r, SpeakerAt& out) {
  return json_read_record(r, "SpeakerAt",
                          {
                              {"id", [&](JsonReader& r) { return json_read(r, out.id); }},
                              {"x", [&](JsonReader& r) { return json_read(r, out.x); }},
                              {"y", [&](JsonReader& r) { return json_read(r, out.y); }},
                              {"z", [&](JsonReader& r) { return json_read(r, out.z); }},
                          });
}

VirtualRoom initial_virtual_room() {
  VirtualRoom room;
  // Order is id, x, y, z, gain. In the default width of 6 m both sources stand 1.5 m from their
  // nearer side wall. The other values come from the structs' defaults.
  room.sources = {{0, 1.5f, 1.0f, 1.2f, 1.0f}, {1, 4.5f, 1.0f, 1.2f, 1.0f}};
  return room;
}

Result<VirtualRoom> parse_virtual_room(std::string_view text) {
  JsonReader r = json_text_reader(text);
  VirtualRoom room;
  room.sources.clear();
  // The end check runs only after a complete room, so text following a valid room fails as well.
  // Either failure leaves its message in the reader.
  if (!read_room(r, room) || !json_read_end(r)) return make_error(r.error_text());
  return room;
}

// Exactly kMaxRoomSources sources still pass. Sources are tested first, so a room over both limits
// reports only those.
Result<void> check_room_limits(const VirtualRoom& room) {
  if (room.sources.size() > kMaxRoomSources)
    return make_error("room has too many sources (at most " + std::to_string(kMaxRoomSources) + ")");
  if (room.objects.size() > kMaxRoomObjects)
    return make_error("room has too many objects (at most " + std::to_string(kMaxRoomObjects) + ")");
  return {};
}

void clamp_room_dimensions(VirtualRoom& room) {
  // A width of 0.2 becomes 0.5 and 5000 becomes 1000. A negative size would turn into 0.5 too,
  // which is why such sizes must be refused earlier.
  for (float* size : {&room.width, &room.length, &room.height})
    *size = std::clamp(*size, kMinRoomDimension, kMaxRoomDimension);
  // A negative extent keeps its sign: the renderers span the box either way.
  for (RoomObject& o : room.objects)
    for (float* extent : {&o.w, &o.l, &o.h})
      *extent = std::clamp(*extent, -kMaxRoomDimension, kMaxRoomDimension);
}

OccluderBox object_box(const RoomObject& o) {
  OccluderBox b;
  b.min = {clamp_coordinate(o.x), clamp_coordinate(o.y), clamp_coordinate(o.z)};
  // The sum is clamped, not the extent, so an object wholly beyond the limit collapses to zero
  // thickness: x = 1e6 with w = 1 gives 1e6 twice. A negative extent puts `max` below `min`: x = 2
  // with w = -1 gives 2 and 1.
  b.max = {clamp_coordinate(o.x + o.w), clamp_coordinate(o.y + o.l), clamp_coordinate(o.z + o.h)};
  b.material = o.material;
  return b;
}

}  // namespace ondara
