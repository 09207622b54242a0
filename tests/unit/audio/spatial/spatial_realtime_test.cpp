// The spatial stage on the audio thread allocates and frees nothing: the
// upmixer, the room reverb taking, convolving and crossfading responses, the
// music-layer separator, every mixer role, occlusion, moves and profile
// changes, the reflections of the room's sources and of the objects, their
// rebuilds and the room scenes they send.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/layers/music_layer_operations.h"
#include "audio/spatial/mixer_operations.h"
#include "audio/spatial/room_operations.h"
#include "audio/spatial/spatial_operations.h"
#include "support/alloc_counter.h"
#include "support/engine_fixture.h"
#include "unit/audio/reverb/room_fixtures.h"

namespace ondara {
namespace {

TEST(SpatialRealtime, BlocksNeverAllocateOrFree) {
  auto engine = test::make_test_engine();
  EngineState& s = engine->state;
  s.mode = EngineMode::Processing;
  set_upmix_mode(*engine, "natural");
  std::vector<float> l(1024), r(1024);
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = 0.3f * std::sin(0.03f * static_cast<float>(i));
    r[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
  }
  auto run = [&] {
    test::capture_stereo(engine, l, r);
    test::AllocationScope scope;
    std::array<float, 2048> out{};
    const OutputTarget device{engine, 2, 48000.0f};
    render_output_block(device, out.data(), out.size());
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
  };
  run();  // the upmixer and the room's sources
  ASSERT_TRUE(set_virtual_room(*engine, R"({"width":5,"length":7,"height":3,"absorption":{"walls":"brick","floor":"wood","ceiling":"panel"},"listener":{"x":2,"y":3,"z":1.6,"azimuth":20},"sources":[[0,1,1,1,1],[4,4,6,2,0.5]],"objects":[[1,4,0,2,0.5,2,"curtain"]]})"));
  run();  // a forced rebuild with an occluder, sending the room
  ASSERT_TRUE(set_source_target_position(*engine, 4, 1.0f, 6.0f, 1.0f));
  set_listener_target_position(*engine, {3.0f, 3.0f, 1.6f, 0.0f});
  run();  // gliding sources and listener: rebuilds as the listener moves
  // Two responses: the first is taken and convolved, the second crossfades.
  RoomReverb& reverb = *s.spatial.reverb.room;
  for (size_t sent = 1; sent <= 2; ++sent) {
    reverb.scenes()->send({test::uniform_room(4, 5, 3, RoomMaterial::Fabric), s.spatial.upmixer.hrtf,
                           48000.0f, 30.0f * float(sent), 0.25f});
    ASSERT_TRUE(reverb.link()->wait_posted(sent, std::chrono::seconds(60)));
    run();
    EXPECT_TRUE(reverb.convolver().has_response());
  }
  EXPECT_TRUE(reverb.convolver().crossfading());
  ASSERT_TRUE(apply_music_layers(*engine, R"([["a","A",100,900,"full",1,1,0,0,2],
                                              ["b","B",400,6000,"sides",-1,1,90,0,2]])"));
  run();  // the separator feeding its two layer sources
  const char* roles[] = {"auto", "direct_l", "direct_r", "center", "ambient_l",
                         "ambient_r", "lfe", "height_l", "height_r"};
  for (const char* role : roles) ASSERT_TRUE(create_audio_source(*engine, "s", "mono", role));
  set_source_directivity(*engine, 0, "hypercardioid", 40.0f);
  set_spatial_cues(*engine, 1.0f, 1.0f);
  {
    std::lock_guard lock(engine->mutex);
    s.spatial.objects.boxes.push_back({{2.0f, 5.0f, 0.0f}, {4.0f, 5.5f, 2.0f}, RoomMaterial::Wood});
  }
  run();  // every role, occlusion fading in, the objects' reflections
  set_source_3d_position(*engine, 0, 120.0f, 30.0f, 10.0f);
  ASSERT_TRUE(set_source_eq(*engine, 1, {3.0f, -3.0f, 2.0f, 1.0f}));
  set_listener_target_position(*engine, {1.0f, 1.0f, 1.7f, 90.0f});
  set_spatial_profile(*engine, {0.1f, 0.8f, 1.1f});
  run();  // moves, glides, a new set crossfading in
  delete_audio_source(*engine, 3);
  run();  // the phantom centre replaces the deleted centre source
}

}  // namespace
}  // namespace ondara
