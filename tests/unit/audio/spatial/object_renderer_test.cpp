/*
 * Feeds blocks of 256 samples through render_objects and checks each stage a source passes: choice
 * of signal, gain, then delay and air filter. A source's render.dry holds the signal after its
 * gain, and render.block holds it after the delay and filter, so the two can be checked apart. The
 * mixer keeps its delay lines between calls, so a sound may surface many blocks after it was fed
 * in. The last test covers occlusion_gains alone, without a mixer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/layers/layer_separator.h"
#include "audio/spatial/object_mixer.h"

namespace ondara {
namespace {

struct ObjectRender : ::testing::Test {
  ObjectMixer m;
  std::vector<float> zeros = std::vector<float>(256, 0.0f);
  void SetUp() override {
    prepare_object_mixer(m, 48000.0f);
    m.hrtf = build_hrtf_set(48000.0f);
    m.room_scale = 1.47f;
  }
  MixerSource& add(float az = 0.0f, float distance = 2.0f) {
    const uint32_t id = *add_source(m, "s", SourceType::Mono, ChannelRole::Auto, std::nullopt);
    set_source_3d_position(m, id, az, 0.0f, distance);
    MixerSource& s = *find_source(m, id);
    // Without this the smoothed position would still be gliding towards its target, and gains and
    // delays would change during the first blocks.
    s.smooth_azimuth = az;  // already settled
    s.smooth_distance = s.distance;
    return s;
  }
  void block(const std::vector<float>& l, const std::vector<float>& r) {
    render_objects(m, l.data(), r.data(), 256);
  }
};

TEST_F(ObjectRender, OneSourceAheadIsTheMidDelayedByItsDistance) {
  MixerSource& s = add();
  std::vector<float> l = zeros, r = zeros;
  l[0] = 1.0f;  // the mid of L = 1, R = 0 is 0.5
  block(l, r);
  EXPECT_FLOAT_EQ(s.render.dry[0], 0.5f);
  EXPECT_EQ(m.loudness_ratio, 1.0f);
  // The delay is longer than one block, so the impulse surfaces in this second one: sample 279 is
  // index 279 - 256 = 23. Linear interpolation splits the 0.5 by the fraction 0.883, giving about
  // 0.058 at index 23 and 0.442 at 24.
  block(zeros, zeros);
  // 2 m at 48 kHz: 279.88 samples, between samples 279 and 280.
  const double frac = 2.0 * 48000.0 / 343.0 - 279.0;
  EXPECT_NEAR(s.render.block[23], 0.5 * (1.0 - frac), 1e-5);
  EXPECT_NEAR(s.render.block[24], 0.5 * frac, 1e-5);
  EXPECT_EQ(s.render.block[22], 0.0f);
}

// A source linked to a separator layer plays that layer's block; one whose
// layer is gone plays by its role (here the mid).
TEST_F(ObjectRender, ALinkedSourcePlaysItsLayer) {
  LayerSeparator layers(48000.0f);
  const uint32_t layer = layers.add_layer(200.0f, 2000.0f, 1.0f, 0, 0);
  MixerSource& linked = add();
  linked.layer_id = layer;
  MixerSource& orphan = add();
  orphan.layer_id = layer + 1;
  std::vector<float> l(256), r(256);
  for (int b = 0; b < 8; ++b) {
    for (size_t i = 0; i < 256; ++i) {
      // The phase runs on across blocks, so the separator's filters see steady tones of about 993
      // and 535 Hz without clicks.
      const float t = static_cast<float>(b * 256 + i);
      l[i] = std::sin(0.13f * t);
      r[i] = 0.5f * std::sin(0.07f * t);
    }
    // The layers must be processed before the render call, which reads the block they hold for
    // this input.
    layers.process(l, r);
    render_objects(m, l.data(), r.data(), 256, &layers);
  }
  const std::span<const float> played = layers.layer_block(layer);
  ASSERT_EQ(played.size(), 256u);
  double energy = 0.0;
  for (size_t i = 0; i < 256; ++i) {
    const float mid = 0.5f * (l[i] + r[i]);
    // Both sit at one place, so they share one gain.
    ASSERT_NEAR(linked.render.dry[i] * mid, orphan.render.dry[i] * played[i], 1e-5);
    energy += played[i] * played[i];
  }
  // A silent layer would satisfy the comparison above with zeros on both sides, so the layer must
  // carry real energy.
  EXPECT_GT(energy, 1.0);
}

TEST_F(ObjectRender, AutoSourcesShareTheLevelAndPanByAzimuth) {
  std::vector<float> l(256), r(256);
  for (size_t i = 0; i < 256; ++i) l[i] = r[i] = std::sin(0.05f * static_cast<float>(i));
  add();
  block(l, r);
  const std::vector<float> one(m.left.begin(), m.left.end());
  ObjectMixer two_m;
  prepare_object_mixer(two_m, 48000.0f);
  two_m.hrtf = m.hrtf;
  for (int k = 0; k < 2; ++k) add_source(two_m, "s", SourceType::Mono, ChannelRole::Auto, std::nullopt);
  render_objects(two_m, l.data(), r.data(), 256);
  // Each of two sources plays at 1 / sqrt(2). At the same place they add in phase, so the sum is 2
  // / sqrt(2), about 1.41 times one source.
  for (size_t i = 0; i < 256; ++i) ASSERT_NEAR(two_m.left[i], 2.0f * one[i] / std::sqrt(2.0f), 1e-5);

  MixerSource& left_side = add(-90.0f);
  m.sources.erase(m.sources.begin());
  // Feeding one channel at a time separates the two pan gains: at -90 the right channel must
  // contribute exactly nothing, the left more than 0.4 of its 0.5.
  std::vector<float> only_r(256, 0.5f), only_l(256, 0.5f);
  block(zeros, only_r);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(left_side.render.dry[i], 0.0f);
  block(only_l, zeros);
  EXPECT_GT(left_side.render.dry[0], 0.4f);
}

TEST_F(ObjectRender, FarSourcesAreQuieterAndDarker) {
  m.room_width = m.room_length = m.room_height = 200.0f;
  m.listener = {100.0f, 100.0f, 100.0f, 0.0f};
  m.room_limit = 28.0f;
  MixerSource& s = add(0.0f, 28.0f);
  // The source moves to 30 m from the listener, and smooth_distance is set to match so that no
  // glide is left.
  set_source_world_position(m, s.id, 100.0f, 130.0f, 100.0f);
  s.smooth_distance = 30.0f;
  std::vector<float> step(256, 1.0f);
  // At 30 m the sound arrives after 4198.25 samples, in the 17th block, so 20 blocks leave time
  // for the filter to settle.
  for (int b = 0; b < 20; ++b) block(step, step);
  EXPECT_FLOAT_EQ(s.render.dry[0], 0.125f);
  // The air filter's one-pole at 11875 Hz has settled on the step.
  EXPECT_NEAR(s.render.block[255], 0.125f, 1e-5);
  ObjectMixer near;
  prepare_object_mixer(near, 48000.0f);
  near.hrtf = m.hrtf;
  near.room_width = near.room_length = near.room_height = 200.0f;
  near.listener = m.listener;
  MixerSource& n = *find_source(near, *add_source(near, "n", SourceType::Mono, ChannelRole::Auto, std::nullopt));
  // The first delayed sample of a step shows the filter: 1 - exp(-2 pi 11875 / 48000).
  std::vector<float> impulse = zeros;
  impulse[0] = 1.0f;
  ObjectMixer far;
  prepare_object_mixer(far, 48000.0f);
  far.hrtf = m.hrtf;
  far.room_width = far.room_length = far.room_height = 200.0f;
  far.listener = m.listener;
  far.room_limit = 28.0f;
  MixerSource& f = *find_source(far, *add_source(far, "f", SourceType::Mono, ChannelRole::Auto, std::nullopt));
  set_source_world_position(far, f.id, 100.0f, 130.0f, 100.0f);
  f.smooth_distance = 30.0f;
  render_objects(far, impulse.data(), impulse.data(), 256);
  double sum = 0.0, peak = 0.0;
  // Each pass reads the block rendered before it, 18 blocks or 4608 samples in all, which covers
  // the delay of 4198 samples and the filter's tail.
  for (int b = 0; b < 18; ++b) {
    for (size_t i = 0; i < 256; ++i) {
      sum += f.render.block[i];
      peak = std::max(peak, static_cast<double>(f.render.block[i]));
    }
    render_objects(far, zeros.data(), zeros.data(), 256);
  }
  // The filter passes a constant signal unchanged, so its impulse response adds up to the gain of
  // 0.125 however it is spread in time.
  EXPECT_NEAR(sum, 0.125, 1e-4);
  const double alpha = 1.0 - std::exp(-2.0 * M_PI * 11875.0 / 48000.0);
  EXPECT_LT(peak, 0.125 * alpha + 1e-4);
  // The delay's fraction of 0.25 leaves about 0.75 of the impulse in its first sample, so the peak
  // is near 0.75 * 0.125 * alpha, just above this bound.
  EXPECT_GT(peak, 0.125 * alpha * 0.7);
  (void)n;
}

TEST(Occlusion, BoxesInTheWayAndGrazes) {
  const OccluderBox concrete{{2.0f, 5.0f, 0.0f}, {4.0f, 5.5f, 2.0f}, RoomMaterial::Concrete};
  const OccluderBox* boxes[] = {&concrete};
  // The path runs along y at x = 3 and crosses the box from y = 5.5 to 5. The three gains fall
  // from first to last.
  const auto through = occlusion_gains({3, 6, 1.7f}, {3, 4, 1.7f}, boxes);
  EXPECT_FLOAT_EQ(through[0], 0.35f);
  EXPECT_FLOAT_EQ(through[1], 0.12f);
  EXPECT_FLOAT_EQ(through[2], 0.05f);
  // Clipping the box's corner for 0.4 mm: not occluded.
  const auto graze = occlusion_gains({3.99948f, 4.99f, 1.0f}, {4.00048f, 5.01f, 1.0f}, boxes);
  EXPECT_EQ(graze, (std::array<float, 3>{1, 1, 1}));
  // At x = 5 the path passes outside the box, which ends at x = 4.
  const auto beside = occlusion_gains({5, 6, 1.7f}, {5, 4, 1.7f}, boxes);
  EXPECT_EQ(beside, (std::array<float, 3>{1, 1, 1}));
}

}  // namespace
}  // namespace ondara
