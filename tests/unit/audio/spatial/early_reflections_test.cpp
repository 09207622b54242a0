// Early reflections of the room: the image paths of the room's sources and
// of the mixer's objects, when they are rebuilt, and how loud they play.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/mixer_operations.h"
#include "audio/spatial/room_operations.h"
#include "support/engine_fixture.h"
#include "util/simd_level.h"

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

std::vector<float> noise_block(std::mt19937& gen) {
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(256);
  for (float& v : x) v = dist(gen);
  return x;
}

// Each path as its own delay line of the gained signal, filtered after the
// delay: what the shared, band-split rings must play while the paths hold
// still.
struct PathByPath {
  struct Line {
    std::vector<float> ring;
    size_t write = 0;
    float u1 = 0.0f, u2 = 0.0f;
  };
  std::vector<Line> lines;
  std::array<std::vector<float>, kDirectionBins> bins;

  void block(const EarlyReflections& r, float level, double rate, const std::vector<float>& x) {
    auto pole = [&](double f) { return static_cast<float>(1.0 - std::exp(-2.0 * kPi * f / rate)); };
    const float c_high = pole(3500.0), c_low = pole(380.0);
    lines.resize(r.paths.size(), Line{std::vector<float>(r.ring_length, 0.0f)});
    for (auto& bin : bins) bin.assign(256, 0.0f);
    for (size_t p = 0; p < r.paths.size(); ++p) {
      const ReflectionPath& path = r.paths[p];
      const PathState& st = r.states[p];
      if (path.bounce_count == 0) continue;
      const float a = wrap_degrees(st.azimuth);
      const size_t column = std::min<size_t>(11, static_cast<size_t>((a + 180.0f) / 30.0f));
      std::vector<float>& out = bins[column + (st.elevation < -20.0f ? 0 : st.elevation > 20.0f ? 24 : 12)];
      Line& line = lines[p];
      const size_t length = line.ring.size(), whole = static_cast<size_t>(st.delay);
      const float frac = st.delay - static_cast<float>(whole);
      for (size_t i = 0; i < 256; ++i) {
        line.ring[line.write] = x[i] * st.gain;
        const size_t newer = (line.write + length - whole) % length, older = (newer + length - 1) % length;
        const float v = (1.0f - frac) * line.ring[newer] + frac * line.ring[older];
        line.u1 += (v - line.u1) * c_high;
        line.u2 += (v - line.u2) * c_low;
        out[i] += level * (path.low * line.u2 + path.mid * (line.u1 - line.u2) + path.high * (v - line.u1));
        line.write = (line.write + 1) % length;
      }
    }
  }
};

// The room's two sources share the programme's rings; every direction bin
// gets what the paths would have given each with its own delay line, in both
// builds of the kernels.
TEST_F(Reflections, SharedRingsPlayWhatEachPathsOwnDelayLineWould) {
  for (const bool baseline : {true, false}) {
    SCOPED_TRACE(baseline);
    force_baseline_kernels(baseline);
    EngineHandle fresh = test::make_test_engine();
    SpatialState& fs = fresh->state.spatial;
    const EarlyReflections& r = fs.reflections;
    ASSERT_EQ(r.paths.size(), 48u);
    const float level = std::min(1.5f, 2.0f * fs.room.reverb_amount) * 0.7f;
    ASSERT_GT(level, 0.0f);
    PathByPath reference;
    std::mt19937 gen(5);
    size_t compared = 0;
    double energy = 0.0;
    for (int b = 0; b < 12; ++b) {  // the longest path is 8 blocks
      const std::vector<float> x = noise_block(gen);
      render_room_sources(fs, x.data(), 256);
      reference.block(r, level, fs.room.sample_rate, x);
      for (size_t bin = 0; bin < kDirectionBins; ++bin) {
        if (!r.bins[bin].used) continue;
        for (size_t i = 0; i < 256; ++i)
          ASSERT_NEAR(r.bins[bin].buffer[i], reference.bins[bin][i], 2e-6f) << "block " << b << " bin " << bin;
        for (float v : reference.bins[bin]) energy += double(v) * v;
        ++compared;
      }
    }
    EXPECT_GT(compared, 12u * 6u);
    EXPECT_GT(energy, 1.0);
  }
  force_baseline_kernels(false);
}

// Objects (their binaural voices) and their reflections through the binaural
// renderer: the baseline and vector builds agree within float rounding.
TEST(ReflectionBuilds, ObjectsAndTheirReflectionsAgreeInBothBuilds) {
  std::array<std::vector<float>, 2> outputs;
  for (const bool baseline : {true, false}) {
    force_baseline_kernels(baseline);
    EngineHandle engine = test::make_test_engine();
    SpatialState& s = engine->state.spatial;
    for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(create_audio_source(*engine, name, "mono", "auto"));
    set_source_3d_position(s.objects, s.objects.sources[1]->id, 70.0f, 10.0f, 2.0f);
    set_source_3d_position(s.objects, s.objects.sources[2]->id, -120.0f, -15.0f, 1.5f);
    std::mt19937 gen(9);
    std::vector<float>& out = outputs[baseline ? 0 : 1];
    for (int b = 0; b < 16; ++b) {
      const std::vector<float> left = noise_block(gen), right = noise_block(gen);
      render_objects(s.objects, left.data(), right.data(), 256);
      render_object_reflections(s, 256);
      for (size_t i = 0; i < 256; ++i) {
        out.push_back(s.objects.left[i]);
        out.push_back(s.objects.right[i]);
        out.push_back(s.reflections.left[i]);
        out.push_back(s.reflections.right[i]);
      }
    }
  }
  force_baseline_kernels(false);
  double energy = 0.0;
  for (size_t i = 0; i < outputs[0].size(); ++i) {
    ASSERT_NEAR(outputs[0][i], outputs[1][i], 1e-5f * (1.0f + std::fabs(outputs[0][i]))) << i;
    energy += double(outputs[0][i]) * outputs[0][i];
  }
  EXPECT_GT(energy, 1.0);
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
