// The pose filter: reset rules, re-centring, dead zone, strength, the
// prediction's limits and wrap-around, fed sample by sample at 100 Hz.
#include "head/pose_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ondara::head {
namespace {

constexpr float kRad = 3.14159265f / 180.0f;

// Feeds packets 10 ms apart; the head turned `yaw_deg` about the sensor's z axis.
struct Feeder {
  PoseFilter filter;
  double time = 0.0;
  HeadShaping shaping{0.0f, 1.0f, 0.0f};
  float latency = 0.0f;
  PoseOutput feed(float yaw_deg, float pitch_deg = 0.0f, uint8_t counter = 0, bool recenter = false) {
    PoseInput in;
    in.rotation = {pitch_deg * kRad, 0.0f, yaw_deg * kRad};
    in.counter = counter;
    in.time = time;
    in.recenter = recenter;
    in.latency = latency;
    in.shaping = shaping;
    time += 0.01;
    return filter.step(in);
  }
  PoseOutput hold(float yaw_deg, int packets) {
    PoseOutput out;
    for (int i = 0; i < packets; ++i) out = feed(yaw_deg);
    return out;
  }
};

TEST(PoseFilter, FirstPacketIsStraightAheadWhereverTheHeadPoints) {
  Feeder f;
  const PoseOutput out = f.feed(40.0f, 10.0f);
  EXPECT_FLOAT_EQ(out.yaw, 0.0f);
  EXPECT_FLOAT_EQ(out.pitch, 0.0f);
  EXPECT_FLOAT_EQ(out.roll, 0.0f);
}

TEST(PoseFilter, HeldTurnThroughDeadZoneAndStrength) {
  const struct {
    float turn, deadzone, strength, expected;
  } cases[] = {
      {30.0f, 10.0f, 0.85f, 25.4968f},  // 30 x (1 - e^-9) x 0.85
      {10.0f, 10.0f, 1.0f, 6.3212f},    // 10 x (1 - e^-1)
      {20.0f, 0.0f, 0.1f, 2.0f},        // no dead zone; a tenth
  };
  for (const auto& c : cases) {
    Feeder f;
    f.shaping = {c.deadzone, c.strength, 0.0f};
    f.feed(0.0f);
    EXPECT_NEAR(f.hold(c.turn, 200).yaw, c.expected, 0.05f) << c.turn << " " << c.deadzone;
  }
}

TEST(PoseFilter, RecenteringMovesTheOffsetOneTwoThousandthPerPacket) {
  Feeder f;
  f.shaping = {0.0f, 1.0f, 20.0f};
  f.feed(0.0f);
  f.hold(30.0f, 100);  // settled at 30 while the offset crept
  const float before = f.filter.yaw_offset;
  f.feed(30.0f);
  EXPECT_NEAR(f.filter.yaw_offset - before, (30.0f - before) / 2000.0f, 1e-4f);
}

TEST(PoseFilter, ResetOnRecenterAndOnCounterChangeForgetsThePrediction) {
  Feeder f;
  f.shaping = {0.0f, 1.0f, 0.0f};
  f.latency = 0.07f;
  f.feed(0.0f);
  f.hold(30.0f, 50);
  for (int i = 0; i < 4; ++i) {  // recentred with the head held at 30: straight ahead at once
    const PoseOutput out = f.feed(30.0f, 0.0f, 0, i == 0);
    EXPECT_NEAR(out.yaw, 0.0f, 1e-3f) << i;
  }
  f.hold(50.0f, 50);
  EXPECT_NEAR(f.feed(50.0f, 0.0f, 1).yaw, 0.0f, 1e-3f);  // the counter changed
}

TEST(PoseFilter, PredictionLeadsARampAndStaysWithinItsLimits) {
  Feeder f;
  f.shaping = {0.0f, 1.0f, 0.0f};
  f.latency = 0.07f;
  f.feed(0.0f);
  PoseOutput out;
  float angle = 0.0f;
  for (int i = 0; i < 60; ++i) out = f.feed(angle += 0.6f);  // 60 degrees a second
  EXPECT_NEAR(out.yaw - angle, 4.2f, 0.3f);
  f.feed(angle);
  f.feed(angle);
  EXPECT_NEAR(f.feed(angle).yaw, angle, 0.5f);

  Feeder fast;  // a jump far beyond any head: leads clamp at 35 and 20 degrees
  fast.shaping = {0.0f, 1.0f, 0.0f};
  fast.latency = 0.3f;
  fast.feed(0.0f);
  out = fast.feed(60.0f, 60.0f);
  EXPECT_LE(out.yaw - 60.0f, 35.0f + 1e-3f);
  EXPECT_LE(std::fabs(out.pitch), 90.0f);
}

TEST(PoseFilter, SensorNoiseAtRestIsAmplifiedByThePrediction) {
  // 0.1 degrees of noise on a head held at 30, packets 10 ms apart: the
  // noise reads as about 0.2 rad/s, so the smoothing keeps only 12 % of the
  // old estimate, and the 70 ms lead turns each step into a velocity; the
  // yaw wanders about six times as far (a linear model of the two gives 0.59).
  Feeder f;
  f.shaping = {0.0f, 1.0f, 0.0f};
  f.latency = 0.07f;
  f.feed(0.0f);
  f.hold(30.0f, 100);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  double sum = 0.0, squares = 0.0;
  constexpr int kPackets = 3000;
  for (int i = 0; i < kPackets; ++i) {
    const double yaw = f.feed(30.0f + noise(random)).yaw;
    sum += yaw;
    squares += yaw * yaw;
  }
  const double mean = sum / kPackets;
  EXPECT_NEAR(mean, 30.0, 0.05);
  EXPECT_NEAR(std::sqrt(squares / kPackets - mean * mean), 0.60, 0.04);
}

TEST(PoseFilter, CrossingBehindCountsAsTheShortWay) {
  Feeder f;
  f.shaping = {0.0f, 1.0f, 0.0f};
  f.latency = 0.03f;
  f.feed(0.0f);
  f.hold(179.0f, 100);
  const PoseOutput out = f.feed(-179.0f);  // 2 degrees on, not 358 back
  EXPECT_GT(std::fabs(out.yaw), 170.0f);
  EXPECT_LT(std::fabs(f.filter.lead_velocity[1]), 2.0f / 0.01f + 1.0f);
}

TEST(PoseFilter, WrapAndShapingClamps) {
  EXPECT_FLOAT_EQ(wrap_degrees(540.0f), 180.0f);
  EXPECT_FLOAT_EQ(wrap_degrees(-190.0f), 170.0f);
  EXPECT_LE(std::fabs(wrap_degrees(1e30f)), 180.0f);
  const HeadShaping a = clamp_shaping(45.0f, 0.0f, -5.0f);
  EXPECT_EQ(a.deadzone, 30.0f);
  EXPECT_EQ(a.strength, 0.1f);
  EXPECT_EQ(a.recenter, 0.0f);
  const HeadShaping b = clamp_shaping(-5.0f, 0.0f, 500.0f);
  EXPECT_EQ(b.deadzone, 0.0f);
  EXPECT_EQ(b.strength, 0.1f);
  EXPECT_EQ(b.recenter, 120.0f);
}

}  // namespace
}  // namespace ondara::head
