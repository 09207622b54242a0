// The head-tracking commands through the frame: argument checks, clamping,
// the switch, and the status text.
#include <gtest/gtest.h>

#include "../commands/command_harness.h"
#include "audio/engine/audio_engine.h"
#include "head/engine_pose.h"
#include "head/head_tracker.h"
#include "platform/audio/simulated_device_layer.h"
#include "platform/hid/simulated_hid_layer.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

// Runs the commands against an engine with one simulated output device and a tracker that has no
// headset to find. The folder supplies the sysfs and dev paths, so nothing on the machine running
// the test is read through them.
struct HeadCommands : ::testing::Test {
  test::TempFolder folder;
  CommandContext context;
  std::shared_ptr<head::HeadTracker> tracker;

  void SetUp() override {
    auto audio = platform::make_simulated_audio();
    platform::add_device(*audio, {"out", platform::DeviceDirection::Output, "Speakers", "out"});
    auto engine = AudioEngine::create(platform::make_simulated_device_layer(audio));
    ASSERT_TRUE(engine.ok());
    head::TrackerSystem system;
    // No device is added to this HID layer, so a search that gets past the switch must come back
    // empty.
    system.hid = platform::make_simulated_hid_layer(std::make_shared<platform::SimulatedHid>());
    system.bluetooth = platform::no_bluetooth_layer();
    system.paths = {folder.path / "sys", folder.path / "dev"};
    system.now_seconds = [] { return int64_t{0}; };
    system.sleep = [](std::chrono::milliseconds) {};
    tracker = std::make_shared<head::HeadTracker>(std::move(system));
    // The context and the fixture share one tracker, which lets a test send a command and then
    // read its effect in tracker->shared.
    context.managed.engine = *engine;
    context.managed.head_tracker = tracker;
    context.app = test::make_test_app(folder.path);
  }
};

TEST_F(HeadCommands, ShapingIsClampedAndAMissingKeyChangesNothing) {
  // All three values lie outside their ranges: 45 comes down to 30, 0 comes up to 0.1 and -5 comes
  // up to 0.
  EXPECT_TRUE(test::call_now(context, "head_tracking_set_shaping", R"({"deadzone":45,"strength":0,"recenter":-5})").resolved);
  EXPECT_EQ(tracker->shared->shaping.deadzone, 30.0f);
  EXPECT_EQ(tracker->shared->shaping.strength, 0.1f);
  EXPECT_EQ(tracker->shared->shaping.recenter, 0.0f);
  // Without "recenter" the whole command is refused, and the dead zone of 5 that came with it is
  // not stored: 30 stays.
  const auto refused = test::call_now(context, "head_tracking_set_shaping", R"({"deadzone":5,"strength":1})");
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(tracker->shared->shaping.deadzone, 30.0f);
  // 1e39 is beyond the largest float, about 3.4e38, and is refused instead of being clamped to 30.
  EXPECT_FALSE(test::call_now(context, "head_tracking_set_shaping", R"({"deadzone":1e39,"strength":1,"recenter":1})").resolved);
}

TEST_F(HeadCommands, TheSwitchGuardsStartAndTheWatcherComesOnce) {
  test::LogCapture log;
  auto off = test::call_now(context, "head_tracking_start");
  EXPECT_FALSE(off.resolved);
  EXPECT_EQ(off.text, "head tracking is switched off");
  EXPECT_TRUE(test::call_now(context, "head_tracking_watch", R"({"enabled":true})").resolved);
  EXPECT_TRUE(test::call_now(context, "head_tracking_watch", R"({"enabled":true})").resolved);
  // With the switch on, the same command gets as far as the search and fails there, with another
  // text.
  EXPECT_EQ(test::call_now(context, "head_tracking_start").text, "no Sony head tracker found");
  EXPECT_TRUE(test::call_now(context, "head_tracking_recenter").resolved);
  // The command only leaves a request; no tracker is running to take it up, so the flag is still
  // set here.
  EXPECT_TRUE(tracker->shared->recenter_request);
  EXPECT_EQ(test::call_now(context, "head_tracking_status").text,
            R"({"active":false,"device":null,"yaw":0.0,"pitch":0.0,"roll":0.0,"problem":null,"headset":null})");
  EXPECT_TRUE(test::call_now(context, "head_tracking_watch", R"({"enabled":false})").resolved);
  EXPECT_FALSE(test::call_now(context, "head_tracking_watch", R"({"enabled":1})").resolved);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ondara/head] watch on: looking for a tracker every 3 s"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[ondara/head] watch off: head tracking is switched off (Spaces, Head tracking)"),
            1);
}

}  // namespace
}  // namespace ondara

namespace ondara {
namespace {

TEST_F(HeadCommands, ThePoseTurnsTheUpmixerAndTheMixerAndReturnsStraightAhead) {
  auto engine = context.managed.engine;
  const head::HeadPoseTarget pose = head::engine_head_pose_target(engine);
  pose.write(25.5f, -4.0f);
  {
    std::lock_guard lock(engine->engine->mutex);
    const SpatialState& s = engine->engine->state.spatial;
    EXPECT_EQ(s.upmixer.target_yaw, 25.5f);
    EXPECT_EQ(s.upmixer.target_pitch, -4.0f);
    EXPECT_EQ(s.objects.head_yaw_target, 25.5f);
  }
  EXPECT_GT(pose.latency(), 0.069f);
  // The room worker last heard of a turned head: the reset tells it at once.
  uint64_t scenes_before = 0;
  {
    std::lock_guard lock(engine->engine->mutex);
    SpatialState& s = engine->engine->state.spatial;
    // Dating the pose one second after the last push clears the 120 ms pause without a real wait.
    head::apply_head_pose_locked(s, 30.0f, 0.0f, s.listener.last_push + std::chrono::seconds(1));
    ASSERT_EQ(s.listener.sent_yaw, 30.0f);
    scenes_before = s.room.scenes->sent();
  }
  pose.reset();
  std::lock_guard lock(engine->engine->mutex);
  const SpatialState& s = engine->engine->state.spatial;
  EXPECT_EQ(s.upmixer.target_yaw, 0.0f);
  EXPECT_EQ(s.upmixer.target_pitch, 0.0f);
  EXPECT_EQ(s.objects.head_yaw_target, 0.0f);
  EXPECT_EQ(s.listener.scene_yaw, 0.0f);
  EXPECT_EQ(s.listener.sent_yaw, 0.0f);
  // The push above may be dated ahead of the real clock, so the reset falls within the pause.
  // Going from 30 back to 0 is sent all the same, as exactly one scene.
  EXPECT_EQ(s.room.scenes->sent(), scenes_before + 1);
}

}  // namespace
}  // namespace ondara
