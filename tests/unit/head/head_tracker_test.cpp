// The head tracker's state and threads over an in-memory HID device and
// Bluetooth service: the switch, one tracker at a time, streaming set-up,
// poses into the scene, events every third packet, the idle status when the
// headset goes, the watcher's problem report, and the Bluetooth cycle's limits.
#include "head/head_tracker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "platform/bluetooth/simulated_bluetooth_layer.h"
#include "platform/hid/simulated_hid_layer.h"
#include "support/engine_fixture.h"
#include "support/head_tracker_fixture.h"
#include "util/paths.h"

namespace ondara::head {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what reaches the scene and the page, and lets a test wait for it.
struct Recorder {
  // Guards the events, the poses and the reset count, since the tracker's callbacks fill them
  // while the test is waiting.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HeadTrackerStatus> events;
  std::vector<std::pair<float, float>> poses;
  int resets = 0;

  // The callbacks keep a pointer to this recorder, so it has to outlive the tracker that holds
  // them.
  HeadPoseTarget target() {
    return {[] { return 0.07f; },
            [this](float yaw, float pitch) {
              std::lock_guard lock(mutex);
              poses.emplace_back(yaw, pitch);
              changed.notify_all();
            },
            [this] {
              // Nothing is notified here, so a wait on the reset count sees the change at its next
              // 10 ms look.
              std::lock_guard lock(mutex);
              ++resets;
            }};
  }
  HeadPoseEmitter emitter() {
    return [this](const HeadTrackerStatus& s) {
      std::lock_guard lock(mutex);
      events.push_back(s);
      changed.notify_all();
    };
  }
  // Waits for `done`, looking again at each recorded change and every 10 ms
  // (some states, like a tracker starting, record nothing).
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The lock is held whenever done() runs, so a condition may read poses and events directly but
    // must not lock the mutex itself. wait_for releases it, which is when the callbacks can
    // record.
    std::unique_lock lock(mutex);
    while (!done()) {
      // The deadline is looked at only after done() has said no, so a condition that already holds
      // succeeds even with a limit of zero.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed.wait_for(lock, 10ms);
    }
    return true;
  }
};

// A tracker with everything around it simulated: HID devices, Bluetooth, a sysfs tree in a private
// folder and a clock. Each Rig has its own set, so two in one test do not see each other's
// devices.
struct Rig {
  std::shared_ptr<platform::SimulatedHid> hid = std::make_shared<platform::SimulatedHid>();
  std::shared_ptr<platform::SimulatedBluetooth> bt = std::make_shared<platform::SimulatedBluetooth>();
  fs::path root = make_private_temp_dir().value();
  // In seconds. It moves only when a test adds to it, so the limits on repeated attempts can be
  // crossed without waiting.
  int64_t clock = 1'000'000;
  int enumerations = 0;
  Recorder rec;
  std::unique_ptr<HeadTracker> tracker;

  Rig() {
    TrackerSystem sys;
    sys.hid = platform::make_simulated_hid_layer(hid);
    // The original function is copied out first; the wrapper below would otherwise end up calling
    // itself. Counting the calls lets a test show that no search was made.
    auto list = sys.hid.enumerate;
    sys.hid.enumerate = [this, list] {
      ++enumerations;
      return list();
    };
    sys.bluetooth = platform::make_simulated_bluetooth_layer(bt);
    sys.paths = {root / "sys", root / "dev"};
    sys.now_seconds = [this] { return clock; };
    // Pauses the tracker asks for through this hook return at once, and the short watch_tick below
    // keeps the watcher's rounds quick.
    sys.sleep = [](std::chrono::milliseconds) {};
    sys.watch_tick = 10ms;
    tracker = std::make_unique<HeadTracker>(std::move(sys));
  }
  ~Rig() {
    // The tracker goes first, because its hooks point into this Rig and its paths into the folder
    // that is removed next.
    tracker.reset();
    fs::remove_all(root);
  }
  std::shared_ptr<platform::SimulatedHidDevice> plug() {
    auto d = hid->add(test::tracker_info(), test::tracker_descriptor());
    // Only feature report 2 gets an answer. Report 1 is left out, and the streaming test relies on
    // that for its "Broken pipe" line.
    d->features[2] = test::identification_report();
    return d;
  }
  // A Sony HID device in the sysfs tree; `hidraw` names its node, if any.
  void sysfs_node(const std::string& name, std::optional<std::string> hidraw) {
    const fs::path dir = root / "sys/bus/hid/devices" / name;
    fs::create_directories(dir);
    const auto d = test::tracker_descriptor();
    std::ofstream(dir / "report_descriptor", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
    // Without a hidraw name the device shows a sensor descriptor but has no node to open, which is
    // how the tests below present a failed sensor.
    if (hidraw) {
      fs::create_directories(dir / "hidraw" / *hidraw);
      fs::create_directories(root / "dev");
      // Opening the stream is enough to create the empty file.
      std::ofstream(root / "dev" / *hidraw);
    }
  }
};

TEST(HeadTrackerStatusText, IdleAndActiveExactly) {
  EXPECT_EQ(write_head_tracker_status({}),
            R"({"active":false,"device":null,"yaw":0.0,"pitch":0.0,"roll":0.0,"problem":null,"headset":null})");
  // The quotes inside the device name must come out escaped, and a whole number such as 0 must
  // keep its ".0".
  EXPECT_EQ(write_head_tracker_status({true, "WH \"5\"", 25.5f, -1.25f, 0.0f, std::nullopt, "WH"}),
            R"({"active":true,"device":"WH \"5\"","yaw":25.5,"pitch":-1.25,"roll":0.0,"problem":null,"headset":"WH"})");
}

TEST(HeadTracker, StartNeedsTheSwitchAndRunsOneTracker) {
  Rig rig;
  auto dev = rig.plug();
  auto off = rig.tracker->start(rig.rec.target(), rig.rec.emitter());
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error_text(), "head tracking is switched off");
  // The switch is checked before the search, so a refused start does not enumerate at all.
  EXPECT_EQ(rig.enumerations, 0);

  rig.tracker->shared->enabled = true;
  EXPECT_EQ(*rig.tracker->start(rig.rec.target(), rig.rec.emitter()), "WH-1000XM5");
  // A second start gives the name of the tracker already running. The open count of 1 below shows
  // that the device was not opened again.
  EXPECT_EQ(*rig.tracker->start(rig.rec.target(), rig.rec.emitter()), "WH-1000XM5");
  EXPECT_EQ(dev->open_count(), 1);
  EXPECT_TRUE(rig.tracker->status().active);
}

TEST(HeadTracker, StreamsPosesAndEveryThirdPacketAsAnEvent) {
  test::LogCapture log;
  Rig rig;
  auto dev = rig.plug();
  rig.tracker->shared->enabled = true;
  // A dead zone of 10 and a strength of 0.85 turn 30 degrees into 30 x (1 - e^-9) x 0.85, about
  // 25.50, the yaw expected below.
  rig.tracker->set_shaping(10.0f, 0.85f, 0.0f);
  ASSERT_TRUE(rig.tracker->start(rig.rec.target(), rig.rec.emitter()).ok());
  // The first packet defines straight ahead. Without this one at zero, the held turn itself would
  // become the centre and the yaw would stay 0.
  dev->push_report(test::tracker_report(0, 0, 0));
  for (int i = 0; i < 299; ++i) dev->push_report(test::tracker_report(0, 0, 0.5236f));  // 30 degrees left
  // The event for a packet is emitted after its pose, so wait for both.
  ASSERT_TRUE(rig.rec.wait([&] { return rig.rec.poses.size() == 300 && rig.rec.events.size() >= 100; }));
  // 1 + 299 packets make 300 poses, and every third one an event: 100. The wait accepts more than
  // 100, so the exact count is checked here.
  EXPECT_EQ(rig.rec.events.size(), 100u);
  EXPECT_NEAR(rig.rec.poses.back().first, 25.50f, 0.05f);
  EXPECT_NEAR(rig.rec.events.back().yaw, 25.50f, 0.05f);
  EXPECT_EQ(rig.rec.events.back().device, "WH-1000XM5");

  const auto sent = dev->sent_features();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 5), (std::vector<uint8_t>{1, 1, 1, 10, 0}));
  const auto lines = log.lines();
  // The device does not answer GET_REPORT 1: logged, and it streams all the same.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ondara/head] get feature report failed: Broken pipe"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ondara/head] streaming enabled on WH-1000XM5"), lines.end());
  // The first packet is logged with its raw and its decoded values, so all of them are zero.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ondara/head]   raw i16 [0, 0, 0, 0, 0, 0] -> rot 0.000 0.000 0.000 rad, vel 0.00 0.00 0.00 rad/s, counter 0"),
            lines.end());
}

TEST(HeadTracker, AHeadsetThatGoesLeavesTheIdleStatusAndAStraightScene) {
  Rig rig;
  auto dev = rig.plug();
  rig.tracker->shared->enabled = true;
  ASSERT_TRUE(rig.tracker->start(rig.rec.target(), rig.rec.emitter()).ok());
  for (int i = 0; i < 3; ++i) dev->push_report(test::tracker_report(0, 0, 0.2f));
  // Three packets give exactly one event, so the second event awaited below can only come from the
  // unplugging.
  ASSERT_TRUE(rig.rec.wait([&] { return rig.rec.events.size() == 1; }));
  dev->unplug();
  ASSERT_TRUE(rig.rec.wait([&] { return rig.rec.events.size() == 2; }, 500ms));
  EXPECT_EQ(write_head_tracker_status(rig.rec.events.back()),
            R"({"active":false,"device":null,"yaw":0.0,"pitch":0.0,"roll":0.0,"problem":null,"headset":null})");
  // At least one reset is what matters: the scene must not stay turned once the headset has gone.
  EXPECT_GE(rig.rec.resets, 1);
  EXPECT_FALSE(rig.tracker->status().active);
}

TEST(HeadTracker, ShortReadsAreSkippedUntilTwentyOneInARowEndTracking) {
  Rig rig;
  auto dev = rig.plug();
  rig.tracker->shared->enabled = true;
  ASSERT_TRUE(rig.tracker->start(rig.rec.target(), rig.rec.emitter()).ok());
  const std::vector<uint8_t> short_report(13, 0);  // one byte short of the layout
  dev->push_report(test::tracker_report(0, 0, 0));
  // Short reads give no pose, so only the whole packets before and after them count, which makes
  // 2.
  for (int i = 0; i < 20; ++i) dev->push_report(short_report);
  dev->push_report(test::tracker_report(0, 0, 0.2f));  // twenty failures in a row are not enough
  ASSERT_TRUE(rig.rec.wait([&] { return rig.rec.poses.size() == 2; }));
  for (int i = 0; i < 21; ++i) dev->push_report(short_report);
  // Two whole packets are one short of the third that would emit an event, so the single event
  // here is the idle status sent when the 21st short read ends tracking.
  ASSERT_TRUE(rig.rec.wait([&] { return rig.rec.events.size() == 1; }));
  EXPECT_EQ(write_head_tracker_status(rig.rec.events.back()),
            R"({"active":false,"device":null,"yaw":0.0,"pitch":0.0,"roll":0.0,"problem":null,"headset":null})");
  EXPECT_EQ(rig.rec.poses.size(), 2u);
  EXPECT_GE(rig.rec.resets, 1);
}

TEST(HeadTracker, StopJoinsAndResetsEvenWithNothingRunning) {
  Rig rig;
  rig.tracker->stop(rig.rec.target());
  // One stop resets the scene twice, even with no thread to end.
  EXPECT_EQ(rig.rec.resets, 2);
  auto dev = rig.plug();
  rig.tracker->shared->enabled = true;
  ASSERT_TRUE(rig.tracker->start(rig.rec.target(), rig.rec.emitter()).ok());
  rig.tracker->stop(rig.rec.target());
  EXPECT_FALSE(rig.tracker->status().active);
  // The stored status is compared as well, since status() alone could hide values left over from
  // the stopped tracker.
  EXPECT_EQ(rig.tracker->shared->status, HeadTrackerStatus{});
}

TEST(HeadTracker, StatusNamesAConnectedHeadsetFromBluetooth) {
  Rig rig;
  // Both headsets are connected. The first is passed over for its model, and the second is found
  // although its name is in lower case; the name is reported as Bluetooth spells it.
  rig.bt->devices = {{"/org/bluez/hci0/dev_1", "WH-1000XM4", true, true}, {"/org/bluez/hci0/dev_2", "wh-1000xm5", true, true}};
  EXPECT_EQ(rig.tracker->status().headset, "wh-1000xm5");
  EXPECT_EQ(rig.tracker->status().device, std::nullopt);
}

// No tracker and no radio (head tracking is on by default): the attempts go
// on every 30 s, but a condition is said once when it starts, again only when
// it changes, and once when it ends.
TEST(FindHeadTracker, SaysAConditionOnceWhenItStartsAndOnceWhenItEnds) {
  test::LogCapture log;
  Rig rig;
  rig.bt->adapter = false;
  auto attempts = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Thirty seconds between attempts lets each one pass the limit on cycling, so silence in the
      // log means the condition was already said and not that the attempt was held back.
      rig.clock += 30;
      EXPECT_FALSE(find_head_tracker(rig.tracker->system, rig.tracker->find_state).ok());
    }
  };
  attempts(10);
  const std::string scan = "[ondara/head] enumerated 0 HID interfaces, no head tracker among them";
  const std::string cycling =
      "[ondara/head] HID service node absent, collection missing: cycling the headset's HID service";
  std::vector<std::string> expected{scan, cycling, "[ondara/head] repair: no Bluetooth radio"};
  // Ten attempts leave three lines. The captured log keeps earlier lines, so expected grows
  // through the test and a line repeated anywhere breaks a comparison.
  EXPECT_EQ(log.lines(), expected);
  rig.bt->adapter = true;  // a radio, still no devices: another condition
  attempts(10);
  // The new repair result brings the cycling line with it again, while the scan line stays unsaid
  // because its finding has not changed.
  expected.insert(expected.end(), {cycling, "[ondara/head] repair: no Bluetooth devices enumerated"});
  EXPECT_EQ(log.lines(), expected);
  rig.sysfs_node("0005:054C:0E80.0001", std::nullopt);  // the collection appears
  // These attempts still fail, since the collection has no node, but the end of the cycling is
  // said only once.
  attempts(3);
  expected.push_back("[ondara/head] collection present again: cycling of the headset's HID service ends");
  EXPECT_EQ(log.lines(), expected);
}

TEST(FindHeadTracker, CyclesTheHeadsetOnceWithinThirtySecondsAndNotWhenTheNodeFailed) {
  test::LogCapture log;
  Rig rig;
  rig.bt->devices = {{"dev1", "WH-1000XM5", true, true}};
  rig.sysfs_node("0005:054C:0E80.0001", std::nullopt);  // the headset's HID device, with only its
  const uint8_t consumer_controls[] = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0};  // media keys: no sensor
  // Opening the file empties it, so these bytes replace the sensor descriptor that sysfs_node has
  // just written.
  std::ofstream(rig.root / "sys/bus/hid/devices/0005:054C:0E80.0001/report_descriptor", std::ios::binary)
      .write(reinterpret_cast<const char*>(consumer_controls), sizeof consumer_controls);
  EXPECT_FALSE(find_head_tracker(rig.tracker->system, rig.tracker->find_state).ok());
  // Ten seconds after the first attempt is still within the limit.
  rig.clock += 10;
  EXPECT_FALSE(find_head_tracker(rig.tracker->system, rig.tracker->find_state).ok());
  EXPECT_EQ(rig.bt->cycled, (std::vector<std::string>{"dev1"}));
  // Now 40 seconds have passed since the cycling, so the time limit no longer explains why there
  // is no second one.
  rig.clock += 30;  // the same connection is cycled once only
  EXPECT_FALSE(find_head_tracker(rig.tracker->system, rig.tracker->find_state).ok());
  EXPECT_EQ(rig.bt->cycled.size(), 1u);

  Rig failed;
  failed.bt->devices = {{"dev1", "WH-1000XM5", true, true}};
  failed.sysfs_node("0005:054C:0E80.0001", std::nullopt);  // the collection is there without a node
  EXPECT_FALSE(find_head_tracker(failed.tracker->system, failed.tracker->find_state).ok());
  // A connected headset is on offer, yet it is left alone because the sensor collection is already
  // there.
  EXPECT_TRUE(failed.bt->cycled.empty());
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ondara/head] HID service node present, collection missing: cycling the headset's HID service"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ondara/head] repair: HID service enable on WH-1000XM5 -> 0"), lines.end());
}

TEST(HeadTrackerWatcher, ReportsAKeptSensorOnceThenTracksWhenItIsFree) {
  test::LogCapture log;
  Rig rig;
  rig.sysfs_node("0005:054C:0E80.0001", std::nullopt);
  // No HID device is plugged in yet, while sysfs shows a sensor without a node, so the watcher
  // finds the problem and nothing to track.
  rig.tracker->watch(true, rig.rec.target(), rig.rec.emitter());
  ASSERT_TRUE(rig.rec.wait([&] { return !rig.rec.events.empty(); }, 5s));
  EXPECT_EQ(rig.rec.events[0].problem, std::string(kProblemText));
  auto dev = rig.plug();  // the repair hands the node over
  rig.sysfs_node("0005:054C:0E80.0001", "hidraw7");
  ASSERT_TRUE(rig.rec.wait([&] { return rig.tracker->tracker_alive(); }, 8s));
  // Switching off ends the watch before the events are counted, so the count covers all of it:
  // several rounds, one problem report.
  rig.tracker->watch(false, rig.rec.target(), rig.rec.emitter());
  EXPECT_FALSE(rig.tracker->status().active);
  EXPECT_EQ(std::count_if(rig.rec.events.begin(), rig.rec.events.end(),
                          [](const auto& e) { return e.problem.has_value(); }),
            1);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ondara/head] watcher: tracking with WH-1000XM5"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ondara/head] watcher sees: HID service node present, collection present, failed sensor node yes"),
            lines.end());
}

}  // namespace
}  // namespace ondara::head
