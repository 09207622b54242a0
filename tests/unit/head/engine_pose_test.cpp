// The head pose in the spatial scene: the renderers' clamped targets, and
// when the room worker is told of a new yaw (more than 5 degrees the short
// way round, at most every 120 ms, at once back to straight ahead), without
// allocating or freeing under the engine mutex.
#include "head/engine_pose.h"

#include <gtest/gtest.h>

#include "audio/spatial/spatial_state.h"
#include "support/alloc_counter.h"

namespace ondara::head {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PushCase {
  const char* what;
  float sent_yaw;              // the yaw the room worker last got
  float yaw;                   // the new pose
  Clock::duration since_push;  // now − last push
  bool pushes;
};

TEST(HeadPoseScene, PushesOnlyOnALargeEnoughTurnAfterAPause) {
  const PushCase cases[] = {
      {"back from 30 to straight ahead, at once", 30.0f, 0.0f, 1ms, true},
      {"back from 4 is within 5 degrees", 4.0f, 0.0f, 1s, false},
      {"178 to -179 is 3 degrees the short way", 178.0f, -179.0f, 1s, false},
      {"3 degrees after a push at 0", 0.0f, 3.0f, 1s, false},
      {"20 degrees 100 ms after the last push", 0.0f, 20.0f, 100ms, false},
      {"20 degrees 120.9 ms after counts 120 whole ms", 0.0f, 20.0f, 120900us, false},
      {"20 degrees 130 ms after the last push", 0.0f, 20.0f, 130ms, true},
      {"6 degrees 121 ms after", 0.0f, 6.0f, 121ms, true},
      {"a clock that went back counts as 0 ms", 0.0f, 20.0f, -5s, false},
      {"-170 to 170 is 20 degrees the short way", -170.0f, 170.0f, 1s, true},
  };
  auto s = std::make_unique<SpatialState>();
  const Clock::time_point t0 = Clock::now();
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.what);
    ListenerState& l = s->listener;
    l.sent_yaw = l.scene_yaw = c.sent_yaw;
    l.last_push = t0;
    const uint64_t sent_before = s->room.scenes->sent();
    const Clock::time_point now = t0 + c.since_push;
    size_t allocations = 0, frees = 0;
    {
      test::AllocationScope scope;
      apply_head_pose_locked(*s, c.yaw, 0.0f, now);
      allocations = scope.count();
      frees = scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(l.scene_yaw, c.yaw);
    EXPECT_EQ(s->room.scenes->sent() - sent_before, c.pushes ? 1u : 0u);
    EXPECT_EQ(l.sent_yaw, c.pushes ? c.yaw : c.sent_yaw);
    EXPECT_EQ(l.last_push, c.pushes ? now : t0);
    if (c.pushes) {
      const std::optional<RoomScene> scene = s->room.scenes->take();
      ASSERT_TRUE(scene.has_value());
      EXPECT_EQ(scene->head_yaw, c.yaw);
      EXPECT_FALSE(scene->geometry.has_value());
    }
  }
}

TEST(HeadPoseScene, RenderersGetTheClampedPoseAndTheRoomTheYawAsGiven) {
  auto s = std::make_unique<SpatialState>();
  s->listener.last_push = Clock::now();
  apply_head_pose_locked(*s, 200.0f, -95.0f, s->listener.last_push + 1s);
  EXPECT_EQ(s->upmixer.target_yaw, 180.0f);
  EXPECT_EQ(s->upmixer.target_pitch, -90.0f);
  EXPECT_EQ(s->objects.head_yaw_target, 180.0f);
  EXPECT_EQ(s->listener.scene_yaw, 200.0f);
  const std::optional<RoomScene> scene = s->room.scenes->take();
  ASSERT_TRUE(scene.has_value());
  EXPECT_EQ(scene->head_yaw, 200.0f);
}

}  // namespace
}  // namespace ondara::head
