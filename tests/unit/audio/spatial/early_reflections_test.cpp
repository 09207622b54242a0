// Early reflections of the room: the image paths of the room's sources and
// of the mixer's objects, when they are rebuilt, and how loud they play.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/spatial/mixer_operations.h"
#include "audio/spatial/room_operations.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

struct Reflections : ::testing::Test {
  EngineHandle engine = test::make_test_engine();
  SpatialState& s = engine->state.spatial;
  std::vector<float> pulse = std::vector<float>(256, 0.0f);

  void SetUp() override {
    pulse[0] = 1.0f;
    // The test reads the scenes itself, in the room worker's place.
    s.room.scenes = std::make_shared<RoomSceneMailbox>();
  }
  size_t drain() {
    size_t n = 0;
    while (s.room.scenes->take()) ++n;
    return n;
  }
  const std::vector<ReflectionPath>& paths() { return s.reflections.paths; }
  void use_room(const std::string& json) {
    ASSERT_TRUE(set_virtual_room(*engine, json));
    rebuild_early_reflections(s);
    drain();
  }
  // The output energy of a few blocks after one pulse.
  double pulse_energy() {
    double e = 0.0;
    for (int b = 0; b < 8; ++b) {
      render_room_sources(s, b == 0 ? pulse.data() : std::vector<float>(256, 0.0f).data(), 256);
      for (size_t i = 0; i < 256; ++i) e += s.reflections.left[i] * s.reflections.left[i];
    }
    return e;
  }
};

std::string room_with(const std::string& listener, const std::string& sources) {
  return R"({"width":6,"length":8,"height":3,"absorption":{"walls":"plaster","floor":"carpet","ceiling":"plaster"},"listener":)" +
         listener + R"(,"sources":)" + sources + "}";
}

TEST_F(Reflections, TheInitialRoomHasFortyEightPathsBeginningWithTheDirectOne) {
  ASSERT_EQ(paths().size(), 48u);
  const ReflectionPath& first = paths()[0];
  EXPECT_EQ(first.delay, 474u);  // 9.875 ms
  EXPECT_NEAR(first.gain, 1.0f / std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(first.azimuth, -153.43f, 0.005f);
  EXPECT_NEAR(first.elevation, -8.48f, 0.005f);
  EXPECT_EQ(first.bounce_count, 0);
  EXPECT_EQ(first.source, 0u);
  EXPECT_EQ(first.image, (std::array<float, 3>{1.5f, 1.0f, 1.2f}));
  EXPECT_EQ(paths()[24].source, 1u);  // 1 direct + 23 reflections of source 0
  for (const ReflectionPath& p : paths()) {
    EXPECT_LE(p.delay, 48000u * 17 / 343);
    EXPECT_GT(p.azimuth, -180.0f);
    EXPECT_LE(p.azimuth, 180.0f);
  }
}

TEST_F(Reflections, EarlyArrivalsAreRampedAndFarImagesDropped) {
  // A source ahead at the listener's height whose floor image arrives 6 ms
  // after it: ramp 0.5.
  const double late = 343.0 * 0.006, ahead = (9.0 - late * late) / (2.0 * late);
  use_room(room_with(R"({"x":3,"y":4,"z":1.5,"azimuth":0})",
                     "[[7,3," + std::to_string(4.0 + ahead) + ",1.5,1]]"));
  const ReflectionPath* floor = nullptr;
  for (const ReflectionPath& p : paths())
    if (p.bounce_count == 1 && p.image[2] == -1.5f) floor = &p;
  ASSERT_NE(floor, nullptr);
  EXPECT_NEAR(floor->gain, 0.5 / (ahead + late), 1e-4);
  EXPECT_EQ(floor->source, 7u);

  // Next to a wall: its image arrives 0.6 ms after the direct sound.
  use_room(room_with(R"({"x":0.3,"y":4,"z":1.5,"azimuth":0})", "[[1,0.1,4,1.5,1]]"));
  for (const ReflectionPath& p : paths())
    EXPECT_FALSE(p.bounce_count == 1 && std::fabs(p.image[0] + 0.1f) < 1e-5f);
  // A 14 m room: second-order images along its length are beyond 17 m.
  use_room(R"({"width":6,"length":14,"height":3,"absorption":{"walls":"wood","floor":"wood","ceiling":"wood"},"listener":{"x":3,"y":1,"z":1.5,"azimuth":0},"sources":[[0,3,2,1.5,1]]})");
  EXPECT_LT(paths().size(), 25u);
  EXPECT_GT(paths().size(), 10u);
}

TEST_F(Reflections, RebuildsFollowTheListenerAndSendTheRoom) {
  std::vector<float> zeros(256, 0.0f);
  const size_t count = paths().size();
  s.listener.listener.x += 0.05f;
  render_room_sources(s, zeros.data(), 256);
  EXPECT_EQ(drain(), 0u);
  s.listener.listener.x += 0.15f;  // 0.2 m from the last rebuild
  render_room_sources(s, zeros.data(), 256);
  EXPECT_EQ(drain(), 1u);
  EXPECT_EQ(paths().size(), count);
  // A room source's target: it glides without rebuilding; a jump rebuilds.
  ASSERT_TRUE(set_source_target_position(*engine, 1, 4.5f, 3.0f, 1.2f));
  render_room_sources(s, zeros.data(), 256);
  EXPECT_NEAR(s.room.room.sources[1].y, 1.1f, 1e-6f);
  EXPECT_EQ(drain(), 0u);
  ASSERT_TRUE(set_source_position(*engine, 0, 2.0f, 2.0f, 1.2f));
  render_room_sources(s, zeros.data(), 256);
  EXPECT_EQ(drain(), 1u);
  EXPECT_EQ(paths()[0].image, (std::array<float, 3>{2.0f, 2.0f, 1.2f}));
  // A material change rebuilds at once.
  ASSERT_TRUE(set_room_material(*engine, "walls", "curtain"));
  EXPECT_EQ(drain(), 1u);  // two scenes with geometry fold into one
}

TEST_F(Reflections, TargetsAreCapped) {
  for (uint32_t id = 0; id < 64; ++id) ASSERT_TRUE(set_source_target_position(*engine, 100 + id, 1, 1, 1));
  EXPECT_EQ(set_source_target_position(*engine, 9, 1, 1, 1).error_text(), "at most 64 source targets");
  EXPECT_EQ(set_source_position(*engine, 0, 5, 5, 1).error_text(), "at most 64 source targets");
  EXPECT_EQ(s.room.room.sources[0].x, 1.5f);
  EXPECT_TRUE(set_source_position(*engine, 100, 2, 2, 1));
}

TEST_F(Reflections, TheReverbAmountSetsTheirLevel) {
  struct Case {
    float amount, level;
  };
  double reference = 0.0;
  for (const Case c : {Case{1.0f, 1.05f}, Case{0.75f, 1.05f}, Case{0.5f, 0.7f}, Case{0.0f, 0.0f}}) {
    EngineHandle fresh = test::make_test_engine();
    SpatialState& fs = fresh->state.spatial;
    set_reverb_amount(*fresh, c.amount);
    double e = 0.0;
    for (int b = 0; b < 8; ++b) {
      std::vector<float> in(256, 0.0f);
      if (b == 0) in[0] = 1.0f;
      render_room_sources(fs, in.data(), 256);
      for (size_t i = 0; i < 256; ++i) e += fs.reflections.left[i] * fs.reflections.left[i];
    }
    if (reference == 0.0) reference = e;
    EXPECT_NEAR(std::sqrt(e / reference), c.level / 1.05f, 1e-4) << c.amount;
  }
  EXPECT_GT(reference, 1e-4);
}

TEST_F(Reflections, ObjectsReflectTheirDryBlocksAndRebuildWhenMoved) {
  ASSERT_TRUE(create_audio_source(*engine, "A", "mono", "auto"));
  std::vector<float> tone(256);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  auto block = [&] {
    render_objects(s.objects, tone.data(), tone.data(), 256);
    render_object_reflections(s, 256);
  };
  block();
  ASSERT_GE(paths().size(), 20u);  // up to 24 images, no direct path
  ASSERT_LE(paths().size(), 24u);
  EXPECT_TRUE(s.reflections.objects_mode);
  EXPECT_EQ(drain(), 0u);          // only a forced rebuild sends the room
  for (const ReflectionPath& p : paths()) EXPECT_GT(p.bounce_count, 0);
  const auto image = paths()[0].image;
  double energy = 0.0;
  for (int b = 0; b < 4; ++b) {
    block();
    for (size_t i = 0; i < 256; ++i) energy += s.reflections.right[i] * s.reflections.right[i];
  }
  EXPECT_GT(energy, 1e-6);
  MixerSource& a = *s.objects.sources[0];
  set_source_world_position(s.objects, a.id, a.world_x + 0.05f, a.world_y + 0.05f, a.world_z);
  for (int b = 0; b < 60; ++b) block();
  EXPECT_EQ(paths()[0].image, image);
  set_source_world_position(s.objects, a.id, a.world_x + 0.2f, a.world_y, a.world_z);
  for (int b = 0; b < 60; ++b) block();
  EXPECT_NE(paths()[0].image, image);
  // Back to the room's sources: a rebuild that sends the room.
  delete_audio_source(*engine, a.id);
  std::vector<float> zeros(256, 0.0f);
  render_room_sources(s, zeros.data(), 256);
  EXPECT_FALSE(s.reflections.objects_mode);
  EXPECT_EQ(paths().size(), 48u);
  EXPECT_EQ(drain(), 1u);
}

// Rooms no command lets in (sizes far below a millimetre or near a float's
// largest, with an object in the way): the rebuild still ends and every path
// it keeps is finite.
TEST_F(Reflections, RoomsPastTheBoundsStillRebuild) {
  const std::array<float, 3> sizes[] = {
      {1e-15f, 8, 3}, {1e-40f, 1e-40f, 1e-40f}, {3e38f, 1e-15f, 3}, {6, 1e-30f, 1e30f}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " " + std::to_string(size[1]) + " " + std::to_string(size[2]));
    s.room.room.width = size[0], s.room.room.length = size[1], s.room.room.height = size[2];
    s.objects.boxes = {OccluderBox{{0.1f, 0.1f, 0.0f}, {0.2f, 5.0f, 2.0f}, RoomMaterial::Wood}};
    s.listener.listener = {0.05f, 3.0f, 1.0f, 0.0f};
    rebuild_early_reflections(s);
    for (const ReflectionPath& p : paths())
      for (float v : {p.gain, p.low, p.mid, p.high, p.azimuth, p.elevation, p.occlusion[0]})
        EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace ondara
