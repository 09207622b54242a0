// The room scene mailbox: how queued scenes fold together, that no geometry
// is ever lost to a later scene, and that sending never allocates or frees.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/spatial/room_scene.h"
#include "support/alloc_counter.h"

namespace ondara {
namespace {

RoomScene scene(float yaw, std::optional<float> width = {}) {
  RoomScene s;
  s.head_yaw = yaw;
  s.wet_level = yaw / 100.0f;
  if (width) {
    s.geometry.emplace();
    s.geometry->width = *width;
  }
  return s;
}

TEST(RoomSceneMailbox, QueuedScenesFoldByTheirGeometry) {
  RoomSceneMailbox box;
  EXPECT_FALSE(box.take());

  // Five geometries: the last one wins.
  for (int i = 1; i <= 5; ++i) box.send(scene(0.0f, static_cast<float>(i)));
  auto taken = box.take();
  ASSERT_TRUE(taken && taken->geometry);
  EXPECT_EQ(taken->geometry->width, 5.0f);
  EXPECT_FALSE(box.take());

  // A scene without geometry keeps the pending geometry and brings its values.
  box.send(scene(10.0f, 7.0f));
  box.send(scene(20.0f));
  box.send(scene(30.0f));
  taken = box.take();
  ASSERT_TRUE(taken && taken->geometry);
  EXPECT_EQ(taken->geometry->width, 7.0f);
  EXPECT_EQ(taken->head_yaw, 30.0f);
  EXPECT_EQ(taken->wet_level, 0.3f);

  // Once read, a geometry is not sent again.
  box.send(scene(40.0f));
  taken = box.take();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->geometry);
  EXPECT_EQ(taken->head_yaw, 40.0f);

  // A newer geometry replaces a pending scene without one.
  box.send(scene(50.0f));
  box.send(scene(60.0f, 9.0f));
  taken = box.take();
  ASSERT_TRUE(taken && taken->geometry);
  EXPECT_EQ(taken->geometry->width, 9.0f);
  EXPECT_EQ(box.sent(), 11u);
}

TEST(RoomSceneMailbox, SendingKeepsOnlyTheNewestSetAndNeverAllocates) {
  RoomSceneMailbox box;
  auto set = std::make_shared<HrtfSet>();
  RoomScene s = scene(1.0f, 6.0f);
  s.hrtf = set;
  {
    test::AllocationScope scope;
    for (int i = 0; i < 10; ++i) box.send(s);
    s.geometry.reset();
    for (int i = 0; i < 10; ++i) box.send(s);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
  }
  EXPECT_EQ(set.use_count(), 3);  // here, in `s`, and in the pending scene
  auto taken = box.take();
  ASSERT_TRUE(taken && taken->geometry);
  EXPECT_EQ(taken->hrtf, set);
  taken.reset();
  EXPECT_EQ(set.use_count(), 2);
}

TEST(RoomSceneMailbox, AWaitingReaderSeesTheLastGeometryAndEndsOnClose) {
  RoomSceneMailbox box;
  constexpr int kScenes = 20000;  // the last geometry is scene 19999
  float last_width = 0.0f;
  std::atomic<bool> saw_last{false};
  std::thread reader([&] {
    while (auto s = box.wait()) {
      if (s->geometry) {
        EXPECT_GT(s->geometry->width, last_width);  // never an older one again
        last_width = s->geometry->width;
      }
      if (s->head_yaw == static_cast<float>(kScenes)) {
        EXPECT_EQ(last_width, 19999.0f);
        saw_last = true;
        saw_last.notify_one();
      }
    }
  });
  for (int i = 1; i <= kScenes; ++i) {
    const float v = static_cast<float>(i);
    box.send(i % 7 == 0 ? scene(v, v) : scene(v));
  }
  saw_last.wait(false);
  box.close();
  reader.join();
  EXPECT_EQ(last_width, 19999.0f);
}

}  // namespace
}  // namespace ondara
