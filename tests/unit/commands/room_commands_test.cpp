// The room commands called by name: their exact texts, what they change in
// the engine, and the scenes they leave for the room worker.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/spatial/room_queries.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// Sends room commands to a test engine and checks the answers, the room and mixer state, and the
// scenes left in a mailbox. The fixture puts in a mailbox of its own, which the tests empty by
// hand, so no worker takes a scene first. Scenes posted before a take are folded into one, so a
// test that needs to see a single command's scene must take the earlier ones beforehand. A refused
// command must leave the state as it was and the mailbox empty.
const std::string kMaterials = R"({"walls":"plaster","floor":"carpet","ceiling":"plaster"})";

std::string room_json(float w, float l, float h, const std::string& sources = "[]",
                      const std::string& listener = R"({"x":1,"y":2,"z":1.5,"azimuth":90})") {
  // The fixed text takes 30 characters and a float printed with %g at most 12, so three sizes and
  // the final zero fit in 96 bytes.
  char size[96];
  std::snprintf(size, sizeof size, R"({"width":%g,"length":%g,"height":%g,)", w, l, h);
  return std::string(size) + R"("absorption":)" + kMaterials + R"(,"listener":)" + listener +
         R"(,"sources":)" + sources + R"(,"objects":[{"x":0,"y":3,"z":0,"w":1,"l":1,"h":2,"material":"glass"}]})";
}

// Wraps room JSON as a JSON string argument: {"a":1} becomes "{\"a\":1}". Quotes are the sole
// characters escaped, so the text must hold no backslashes or control characters.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
}

struct RoomCommands : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
    // The test reads the scenes itself, in the room worker's place.
    spatial().room.scenes = std::make_shared<RoomSceneMailbox>();
  }
  SpatialState& spatial() { return audio->engine->state.spatial; }
  RoomSceneMailbox& scenes() { return *spatial().room.scenes; }

  // Returns the whole answer without checking it, as the tests send rooms to be refused as well as
  // accepted.
  test::Answer set_room(const std::string& json) {
    return call_now(context, "set_virtual_room", R"({"roomJson":)" + quoted(json) + "}");
  }
  std::string expect_answer(const std::string& name, const std::string& args) {
    const test::Answer answer = call_now(context, name, args);
    EXPECT_TRUE(answer.resolved) << name << " " << args << ": " << answer.text;
    return answer.text;
  }
};

TEST_F(RoomCommands, InitialRoomGivesTheReverbParameters) {
  const RoomState& r = spatial().room;
  EXPECT_NEAR(r.side_gain, 1.2346f, 5e-5f);
  EXPECT_NEAR(r.reverb_brightness, 0.9420f, 5e-5f);
  EXPECT_NEAR(r.reverb_tone_coeff, 0.2791f, 5e-5f);
  EXPECT_EQ(expect_answer("get_reverb_amount", "{}"), "0.5");
}

TEST_F(RoomCommands, RefusedRoomsChangeNothing) {
  ASSERT_TRUE(set_room(room_json(3, 10, 2.5f)).resolved);
  // The accepted room left a scene; it is taken out here so that the final check sees what the
  // refused rooms post.
  while (scenes().take()) {}
  const float scale = spatial().objects.layout_scale, side = spatial().room.side_gain;
  struct Case {
    std::string json, error;
  };
  // Sources and objects may be written as arrays of their fields in order. Seventeen sources and
  // sixty-five objects are each one past their cap.
  std::string seventeen = "[";
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + "[1,1,1,1,1]";
  seventeen += "]";
  std::string sixty_five;
  for (int i = 0; i < 65; ++i) sixty_five += std::string(i ? "," : "") + R"([0,0,0,1,1,1,"wood"])";
  const Case cases[] = {
      {room_json(6, 8, 0), "room dimensions must be positive"},
      {room_json(6, 8, -1), "room dimensions must be positive"},
      {"[6,8]", "invalid room JSON: invalid length 2, expected struct VirtualRoom with 7 elements at line 1 column 5"},
      {R"({"width":1e39})", "invalid room JSON: number out of range at line 1 column 13"},
      {room_json(6, 8, 3, seventeen), "room has too many sources (at most 16)"},
      {R"([6,8,3,)" + kMaterials + R"(,[3,4,1.7,0],[],[)" + sixty_five + "]]",
       "room has too many objects (at most 64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const test::Answer a = set_room(c.json);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, c.error);
  }
  // Length 10 comes from the room accepted at the start; the refused rooms that give a length all
  // say 8, so a partial write would show.
  EXPECT_EQ(spatial().room.room.length, 10.0f);
  EXPECT_EQ(spatial().objects.layout_scale, scale);
  EXPECT_EQ(spatial().room.side_gain, side);
  EXPECT_FALSE(scenes().take());
}

TEST_F(RoomCommands, ANewRoomMovesTheListenerFitsTheMixerAndSendsItsGeometry) {
  struct Case {
    float w, l, scale, limit;
  };
  // In both rooms the limit is 0.46 of the shorter side: 0.46 x 3 = 1.38 and 0.46 x 60 = 27.6.
  for (const Case c : {Case{3, 10, 1.0f, 1.38f}, Case{60, 80, 6.0f, 27.6f}}) {
    ASSERT_EQ(set_room(room_json(c.w, c.l, 3)).text, "null");
    const ObjectMixer& m = spatial().objects;
    EXPECT_EQ(m.layout_scale, c.scale);
    EXPECT_NEAR(m.room_limit, c.limit, 1e-5f);
    EXPECT_EQ(m.room_width, c.w);
    ASSERT_EQ(m.boxes.size(), 1u);
    // The object stands on the floor with height 2, so its box ends at z = 2.
    EXPECT_EQ(m.boxes[0].max[2], 2.0f);
  }
  EXPECT_EQ(expect_answer("get_current_listener_position", "{}"),
            R"("{\"x\":1.000,\"y\":2.000,\"z\":1.500,\"azimuth\":90.00}")");
  // The room has no sources: one default source 2 m ahead (+x), the two
  // rooms' scenes folded into the last.
  auto scene = scenes().take();
  ASSERT_TRUE(scene && scene->geometry);
  const RoomGeometry& g = *scene->geometry;
  EXPECT_EQ(g.width, 60.0f);
  ASSERT_EQ(g.sources().size(), 1u);
  EXPECT_NEAR(g.sources()[0].x, 3.0f, 1e-6f);
  EXPECT_NEAR(g.sources()[0].y, 2.0f, 1e-6f);
  EXPECT_EQ(g.sources()[0].z, 1.5f);
  ASSERT_EQ(g.boxes().size(), 1u);
  EXPECT_EQ(g.boxes()[0].material, RoomMaterial::Glass);
  // Carpet is given for the floor alone, so this pins face 4 as the floor.
  EXPECT_EQ(g.face_materials[4], RoomMaterial::Carpet);
  EXPECT_EQ(scene->sample_rate, 48000.0f);
  // The reverb amount is still 0.5 here, which goes out as a wet level of 0.25.
  EXPECT_EQ(scene->wet_level, 0.25f);
  EXPECT_EQ(scene->hrtf, spatial().upmixer.hrtf);

  // The default source stays 0.2 m inside the walls.
  ASSERT_EQ(set_room(room_json(2, 2, 3, "[]", R"({"x":1,"y":1.5,"z":1,"azimuth":0})")).text, "null");
  // Two metres ahead of y = 1.5 would be 3.5, beyond the wall at 2, so the source is pulled back
  // to 2 - 0.2 = 1.8.
  scene = scenes().take();
  ASSERT_TRUE(scene && scene->geometry);
  EXPECT_EQ(scene->geometry->sources()[0].y, 1.8f);
}

TEST_F(RoomCommands, MaterialsAreCheckedBeforeSurfaces) {
  struct Case {
    const char* surface;
    const char* material;
    const char* error;
  };
  // Surface names are case-sensitive. In the last case both names are unknown and the material is
  // the one reported, which shows the order of the checks.
  const Case cases[] = {
      {"Walls", "wood", "unknown surface 'Walls'"},
      {"walls", "stone", "unknown material 'stone'"},
      {"roof", "stone", "unknown material 'stone'"},
  };
  for (const Case& c : cases) {
    const test::Answer a = call_now(context, "set_room_material",
                                    std::string(R"({"surface":")") + c.surface + R"(","material":")" +
                                        c.material + R"("})");
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, c.error);
  }
  EXPECT_FALSE(scenes().take());
  for (const char* surface : {"walls", "floor", "ceiling"})
    expect_answer("set_room_material", std::string(R"({"surface":")") + surface + R"(","material":"open"})");
  const RoomState& r = spatial().room;
  EXPECT_EQ(r.room.absorption.floor, RoomMaterial::Open);
  // All open: nothing reflects, brightness at its top.
  EXPECT_NEAR(r.side_gain, (0.2f * (std::log(144.0f) - 3.0f) + 0.75f) * 0.88f, 1e-5f);
  EXPECT_NEAR(r.reverb_brightness, 1.28f, 1e-6f);
  auto scene = scenes().take();
  ASSERT_TRUE(scene && scene->geometry);
  EXPECT_EQ(scene->geometry->face_materials[5], RoomMaterial::Open);
  // Changing materials keeps the room's own sources, so no default source takes their place.
  ASSERT_EQ(scene->geometry->sources().size(), 2u);  // the initial room's sources
}

TEST_F(RoomCommands, ReverbAmountIsClampedAndSentWithoutGeometry) {
  struct Case {
    const char* amount;
    const char* stored;
    float wet;
  };
  // Amounts are clamped to 0 through 1 before they are stored. The wet level is not the amount
  // itself: 0.5 gives 0.25, while 0 and 1 stay as they are.
  for (const Case c : {Case{"1.7", "1.0", 1.0f}, Case{"-0.2", "0.0", 0.0f}, Case{"0.5", "0.5", 0.25f}}) {
    expect_answer("set_reverb_amount", std::string(R"({"amount":)") + c.amount + "}");
    EXPECT_EQ(expect_answer("get_reverb_amount", "{}"), c.stored);
    auto scene = scenes().take();
    ASSERT_TRUE(scene);
    // The room's shape has not changed, so the scene carries no geometry and the worker need not
    // trace again.
    EXPECT_FALSE(scene->geometry);
    EXPECT_EQ(scene->wet_level, c.wet);
  }
}

TEST_F(RoomCommands, QueriesAnswerTheSummaryAndThePaths) {
  EXPECT_EQ(expect_answer("get_room_acoustics", "{}"), R"("{\"rt60\":0.847,\"reflection_count\":48}")");
  const std::string paths = expect_answer("get_reflection_paths", "{}");
  // The direct path from (1.5, 1, 1.2) to the listener at (3, 4, 1.7): offsets -1.5, -3 and -0.5
  // give azimuth -153.43, a distance of about 3.39 m and elevation -8.48.
  const std::string first =
      R"("[{\"delay_ms\":9.875,\"gain\":0.7071,\"azimuth\":-153.43,\"elevation\":-8.48,\"bounce_count\":0,)"
      R"(\"source\":0,\"image\":[1.500,1.000,1.200],\"occlusion\":[1.000,1.000,1.000]},{)";
  EXPECT_EQ(paths.substr(0, first.size()), first);
  EXPECT_EQ(paths.find(' '), std::string::npos);

  struct Case {
    float w, l, h;
    RoomMaterial material;
    const char* answer;
  };
  // The 2 m open cube follows Sabine's formula, 0.161 x 8 / 24 = 0.054. The 0.1 m cube would give
  // 0.003 and is raised to 0.05, the large concrete room stops at 20, and the tiny concrete one
  // answers a fixed 10.
  const Case cases[] = {
      {2, 2, 2, RoomMaterial::Open, R"({"rt60":0.054,"reflection_count":0})"},
      {0.1f, 0.1f, 0.1f, RoomMaterial::Open, R"({"rt60":0.050,"reflection_count":0})"},
      {30, 40, 10, RoomMaterial::Concrete, R"({"rt60":20.000,"reflection_count":0})"},
      {1e-4f, 1e-4f, 1e-4f, RoomMaterial::Concrete, R"({"rt60":10.000,"reflection_count":0})"},
  };
  for (const Case& c : cases) {
    VirtualRoom room;
    room.width = c.w, room.length = c.l, room.height = c.h;
    room.absorption = {c.material, c.material, c.material};
    // Called directly, the function returns bare JSON; the outer quotes seen above are added on
    // the command's way out.
    EXPECT_EQ(room_acoustics_json(room, 0), c.answer);
  }
}

}  // namespace
}  // namespace ondara
