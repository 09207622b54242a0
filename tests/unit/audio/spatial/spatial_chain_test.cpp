// The spatial stage inside the processing chain.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/spatial/mixer_operations.h"
#include "audio/spatial/room_operations.h"
#include "audio/spatial/spatial_operations.h"
#include "support/engine_fixture.h"
#include "support/loudness.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::capture_stereo;
using test::make_test_engine;
using test::render_float;

// An impulse through the chain peaks at the guard and limiter's 319 frames;
// rendered binaurally it comes 40 frames later (the filters' onset at 48 kHz)
// and in both ears, also when it was only in the left channel.
TEST(SpatialChain, UpmixRendersTheProgrammeBinaurally) {
  for (const bool spatial : {false, true}) {
    SCOPED_TRACE(spatial);
    auto engine = make_test_engine();
    engine->state.mode = EngineMode::Processing;
    engine->state.spatial.upmixer.mode = spatial ? UpmixMode::Natural : UpmixMode::Off;
    std::vector<float> impulse(1024, 0.0f), silence(1024, 0.0f);
    impulse[0] = 0.5f;
    capture_stereo(engine, impulse, silence);
    const auto out = render_float(engine, 1024);
    const auto left = test::deinterleave(out, 2, 0), right = test::deinterleave(out, 2, 1);
    auto peak = [](const std::vector<float>& x) {
      size_t at = 0;
      for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[at])) at = i;
      return at;
    };
    EXPECT_EQ(peak(left), spatial ? 359u : 319u);
    EXPECT_EQ(std::fabs(right[peak(right)]) > 0.01f, spatial);
  }
}

// A larger room places the arrangement further out (2 m × its layout
// scale), and the objects' distance gains would take 10 to 16 dB off the
// programme; the stage lifts its direct sound back, so the rooms play the
// stereo and 5.1 arrangements at one level (the reverb, here off, and the
// level match are the integration test's).
TEST(SpatialChain, ALargerRoomDoesNotTurnTheArrangementDown) {
  struct Row {
    const char* name;
    float azimuth, distance;
    const char* role;
  };
  const std::vector<Row> stereo{{"Left", -30, 2, "direct_l"}, {"Right", 30, 2, "direct_r"}};
  const std::vector<Row> surround{{"Left", -30, 2, "direct_l"},
                                  {"Right", 30, 2, "direct_r"},
                                  {"Center", 0, 2, "center"},
                                  {"Surround L", -110, 2.2f, "ambient_l"},
                                  {"Surround R", 110, 2.2f, "ambient_r"}};
  // Width × length × height: the layout scale is 1, 3 and 6.
  const std::vector<std::array<float, 3>> rooms{{9, 7, 3.5f}, {40, 24, 12}, {60, 60, 30}};
  const std::vector<float> l = test::pink_noise(96000, 48000, -27.0, 1);
  const std::vector<float> r = test::pink_noise(96000, 48000, -27.0, 2);
  for (const std::vector<Row>* arrangement : {&stereo, &surround}) {
    std::vector<double> levels;
    for (const auto& [w, len, h] : rooms) {
      auto engine = make_test_engine();
      engine->state.mode = EngineMode::Processing;
      set_upmix_mode(*engine, "natural");
      set_reverb_amount(*engine, 0.0f);  // no reverb and no reflections
      char room[400];
      std::snprintf(room, sizeof room,
                    R"({"width":%g,"length":%g,"height":%g,"absorption":{"walls":"wood","floor":"wood",)"
                    R"("ceiling":"plaster"},"listener":{"x":%g,"y":%g,"z":1.7,"azimuth":0},"sources":[]})",
                    w, len, h, w / 2, len / 2);
      ASSERT_TRUE(set_virtual_room(*engine, room).ok());
      for (const Row& row : *arrangement) {
        auto id = create_audio_source(*engine, row.name, "mono", row.role);
        ASSERT_TRUE(id.ok());
        set_source_3d_position(*engine, *id, row.azimuth, 0.0f, row.distance);
      }
      // The sources glide out and the lift follows for 1.25 s; the rest is
      // measured before the level match's first window closes.
      const auto out = test::play_through(engine, l, r, 512);
      std::vector<float> heard;
      for (size_t i = 60000; i < out.left.size(); ++i) heard.insert(heard.end(), {out.left[i], out.right[i]});
      levels.push_back(test::integrated_loudness(heard, 2, 48000));
    }
    for (size_t i = 1; i < rooms.size(); ++i)
      EXPECT_NEAR(levels[i], levels[0], 1.0) << arrangement->size() << " sources, room " << i;
  }
}

}  // namespace
}  // namespace ondara
