/*
 * Checks the JSON that traced_rays_json writes for a room and its speakers: 40 rays per speaker,
 * each with its start point followed by its hits. Absorption decides the length: fully absorbing
 * faces stop a ray at its first hit, while concrete lets it run to six. Text searches pin the
 * exact format, and parsing gives the number of points in each ray.
 */
#include "audio/reverb/traced_rays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/audio/reverb/room_fixtures.h"
#include "util/json/reader.h"

namespace ondara {
namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The rays' point counts, in order.
std::vector<size_t> point_counts(const std::string& json) {
  auto value = json_parse_value(json);
  EXPECT_TRUE(value) << json.substr(0, 200);
  std::vector<size_t> counts;
  if (!value) return counts;
  for (const JsonValue& ray : value->items) counts.push_back(ray.find("pts")->items.size());
  return counts;
}

TEST(TracedRays, OpenRoomEndsEveryRayAtItsFirstHit) {
  const RoomGeometry room = test::uniform_room(6, 8, 3, RoomMaterial::Open);
  const std::vector<SpeakerAt> speakers = {{3, 1, 2, 1.2f}, {7, -3, 50, 1}};
  const std::string json = traced_rays_json(room, speakers);
  // rfind with position 0 matches only at the start of the text. The first ray leaves (1, 2, 1.2)
  // and meets the 3 m ceiling, where its energy falls from 1 to 0.
  EXPECT_EQ(json.rfind("[{\"source\":3,\"objects\":0,\"pts\":[[1.00,2.00,1.20],[1.41,2.00,3.00]],"
                       "\"energy\":[1.000,0.000]},",
                       0),
            0u)
      << json.substr(0, 200);
  EXPECT_EQ(count_of(json, "{\"source\":3,"), 40u);
  EXPECT_EQ(count_of(json, "{\"source\":7,"), 40u);
  // This speaker lies outside the 6 × 8 m room, so its start is pulled to 0.05 m inside the walls:
  // x from -3 to 0.05, y from 50 to 7.95.
  EXPECT_NE(json.find("{\"source\":7,\"objects\":0,\"pts\":[[0.05,7.95,1.00],"), std::string::npos);
  for (size_t n : point_counts(json)) EXPECT_EQ(n, 2u);
  EXPECT_EQ(json, traced_rays_json(room, speakers));  // seeded from the ids
}

TEST(TracedRays, LiveRoomsRunSixHitsAndBoxesCount) {
  const std::vector<SpeakerAt> speakers = {{1, 2, 2, 1}};
  const auto concrete = point_counts(traced_rays_json(test::uniform_room(6, 8, 3, RoomMaterial::Concrete), speakers));
  // Guards the loop below, which would pass on an empty list. Seven points are the start and six
  // hits.
  ASSERT_EQ(concrete.size(), 40u);
  for (size_t n : concrete) EXPECT_EQ(n, 7u);

  RoomGeometry room = test::uniform_room(6, 8, 3, RoomMaterial::Concrete);
  test::add_box(room, {0.5f, 0.5f, 0}, {5.5f, 7.5f, 0.3f}, RoomMaterial::Concrete);  // a low platform
  test::add_box(room, {2, 3, 0}, {4, 5, 3}, RoomMaterial::Open);  // holds the listener: ignored
  const std::string json = traced_rays_json(room, speakers);
  auto value = json_parse_value(json);
  ASSERT_TRUE(value);
  size_t with_objects = 0;
  for (const JsonValue& ray : value->items)
    if (ray.find("objects")->unsigned_integer > 0) ++with_objects;
  EXPECT_GT(with_objects, 0u);
  for (size_t n : point_counts(json)) EXPECT_EQ(n, 7u);  // the open box would have ended rays

  // No speakers still gives a valid, empty JSON array.
  EXPECT_EQ(traced_rays_json(room, {}), "[]");
}

}  // namespace
}  // namespace ondara
