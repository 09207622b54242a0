// Reading a virtual room from JSON: accepted shapes and the exact texts of
// every refusal.
#include <gtest/gtest.h>

#include <string>

#include "audio/spatial/virtual_room.h"

namespace ondara {
namespace {

// These fragments are valid on their own and are spliced into the texts below, so that a refused
// text differs from an accepted one only in the part under test.
const std::string kMaterials = R"({"walls":"plaster","floor":"carpet","ceiling":"plaster"})";
const std::string kListener = R"({"x":3,"y":4,"z":1.7,"azimuth":0})";
const std::string kSources = R"([{"id":0,"x":1.5,"y":1,"z":1.2,"gain":1}])";

TEST(VirtualRoomReading, ObjectAndArrayFormsRead) {
  // The name has no place among the seven positions of the array form, yet it is accepted here.
  // The object is given by position, with y second and the material last, and its material is
  // written as a one-key map with a null value, which must read the same as a plain string.
  const std::string object_form = R"({"name":"Studio","width":5,"length":8,"height":3,"absorption":)" +
                                  kMaterials + R"(,"listener":)" + kListener + R"(,"sources":)" +
                                  kSources + R"(,"objects":[[1,2,0,1,1,1,{"wood":null}]]})";
  auto room = parse_virtual_room(object_form);
  ASSERT_TRUE(room) << room.error_text();
  EXPECT_EQ(room->width, 5.0f);
  EXPECT_EQ(room->absorption.floor, RoomMaterial::Carpet);
  EXPECT_EQ(room->listener.z, 1.7f);
  ASSERT_EQ(room->sources.size(), 1u);
  EXPECT_EQ(room->sources[0].x, 1.5f);
  ASSERT_EQ(room->objects.size(), 1u);
  EXPECT_EQ(room->objects[0].material, RoomMaterial::Wood);
  EXPECT_EQ(room->objects[0].y, 2.0f);

  // Values go by position: width, length, height, absorption, listener, sources. The seventh, the
  // objects, may be left out and then reads as an empty list; spaces around and inside the text
  // are allowed.
  auto array_form = parse_virtual_room(" [6, 8, 3, " + kMaterials + ", " + kListener + ", [] ] ");
  ASSERT_TRUE(array_form) << array_form.error_text();
  EXPECT_EQ(array_form->height, 3.0f);
  EXPECT_TRUE(array_form->sources.empty());
  EXPECT_TRUE(array_form->objects.empty());
}

TEST(VirtualRoomReading, RefusalsNameTheFaultAndItsPlace) {
  const std::string head = R"({"width":6,"length":8,"height":3,"absorption":)";
  struct Case {
    std::string text;
    std::string error;
    std::string fault;  // the text the reader stops just after ("" = the end)
  };
  const std::string materials_wood = R"({"walls":"Wood","floor":"carpet","ceiling":"plaster"})";
  // Left without its sources and closing brace, so each case can finish it differently: a bare
  // brace makes the sources missing, while an empty source list and a brace make a complete room
  // that only trailing text can spoil.
  const std::string whole = head + kMaterials + R"(,"listener":)" + kListener;
  // Names of materials are case-sensitive, so `Wood` is refused where `wood` is listed. 1e39 is a
  // valid JSON number but exceeds the largest float, about 3.4e38.
  const Case cases[] = {
      {"[6, 8]", "invalid length 2, expected struct VirtualRoom with 7 elements", ""},
      {whole + "}", "missing field `sources`", ""},
      {head + materials_wood,
       "unknown variant `Wood`, expected one of `concrete`, `wood`, `carpet`, `glass`, `curtain`, "
       "`brick`, `plaster`, `fabric`, `open`, `grass`, `panel`",
       "\"Wood\""},
      {head + kMaterials + R"(,"listener":{"x":3,"y":4,"x":1,"z":1,"azimuth":0})",
       "duplicate field `x`", "4,\"x\""},
      {R"({"width":1e39})", "number out of range", "1e39"},
      {whole + R"(,"sources":[]} x)", "trailing characters", " x"},
      {"[6, 8, 3, " + kMaterials + ", " + kListener + ", [], [], 1]", "trailing characters", ", 1"},
      {R"({"width":6,"length":8,"height":3,"absorption":"plaster"})",
       "invalid type: string \"plaster\", expected struct RoomMaterials", "\"plaster\""},
      {whole + R"(,"sources":[{"id":-1,"x":0,"y":0,"z":0,"gain":1}]})",
       "invalid value: integer `-1`, expected u32", "-1"},
  };
  // The expected column is that of the fault's last character. In {"width":1e39} the number starts
  // at index 9 and has 4 characters, so the column is 13. The first match counts, so a fault text
  // must not occur earlier in its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto room = parse_virtual_room(c.text);
    ASSERT_FALSE(room);
    // Columns count from 1; the reader reports where it stood.
    const size_t column = c.fault.empty() ? c.text.size() : c.text.find(c.fault) + c.fault.size();
    EXPECT_EQ(room.error_text(), c.error + " at line 1 column " + std::to_string(column));
  }
}

TEST(VirtualRoomReading, LimitsAndTheInitialRoom) {
  VirtualRoom room = initial_virtual_room();
  EXPECT_EQ(room.width * room.length * room.height, 144.0f);
  ASSERT_EQ(room.sources.size(), 2u);
  EXPECT_EQ(room.sources[1].x, 4.5f);
  EXPECT_TRUE(check_room_limits(room));
  room.sources.resize(17);
  EXPECT_EQ(check_room_limits(room).error_text(), "room has too many sources (at most 16)");
  // Going back to exactly 16 sources is needed for the object limit to be the one reported, and it
  // also shows that 16 itself is accepted.
  room.sources.resize(16);
  room.objects.resize(65);
  EXPECT_EQ(check_room_limits(room).error_text(), "room has too many objects (at most 64)");
}

}  // namespace
}  // namespace ondara
