// The BlueZ layer against a fake BlueZ on a private bus: the device list and
// the headset it names, the HID profile cycle (once per connection, with the
// pause between its calls), and a service that never answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "head/find_tracker.h"
#include "head/head_tracker.h"
#include "platform/bluetooth/bluez_layer.h"
#include "platform/hid/simulated_hid_layer.h"
#include "support/engine_fixture.h"
#include "support/fake_bluez.h"
#include "util/paths.h"

namespace ondara::head {
namespace {

using namespace std::chrono_literals;
using test::FakeBluezDevice;
using test::FakeBluezState;

constexpr const char* kHidProfile = "00001124-0000-1000-8000-00805f9b34fb";

class FakeBluezBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = test::PrivateBus::start();
    ASSERT_TRUE(b.ok()) << b.error_text();
    bus = std::move(*b);
    root = make_private_temp_dir().value();
  }
  void TearDown() override {
    bluez.reset();
    std::filesystem::remove_all(root);
  }

  void serve(bool answer = true) {
    auto started = test::FakeBluez::start(bus->address(), state, answer);
    ASSERT_TRUE(started.ok()) << started.error_text();
    bluez = std::move(*started);
  }

  // No HID tracker and an empty device tree: every find goes on to Bluetooth.
  TrackerSystem system() {
    TrackerSystem s;
    s.hid = platform::make_simulated_hid_layer(std::make_shared<platform::SimulatedHid>());
    s.bluetooth = platform::make_bluez_layer({.bus_address = bus->address()});
    s.paths = {root / "sys", root / "dev"};
    s.now_seconds = [this] { return clock; };
    s.sleep = [](std::chrono::milliseconds) {};
    return s;
  }

  void set_connected(size_t device, bool connected) {
    std::lock_guard lock(state->mutex);
    state->devices[device].connected = connected;
  }
  std::vector<FakeBluezState::ProfileCall> calls() {
    std::lock_guard lock(state->mutex);
    return state->calls;
  }

  std::unique_ptr<test::PrivateBus> bus;
  std::shared_ptr<FakeBluezState> state = std::make_shared<FakeBluezState>();
  std::unique_ptr<test::FakeBluez> bluez;  // destroyed before the bus
  std::filesystem::path root;
  int64_t clock = 1'000'000;
};

TEST_F(FakeBluezBus, ListsTheDevicesAndNamesOnlyAConnectedHeadTrackingModel) {
  state->devices = {{"AA_00_00_00_00_05", "WH-1000XM5", true, true, false},
                    {"AA_00_00_00_00_04", "WH-1000XM4", true, false, true},
                    {"AA_00_00_00_00_0B", "Keyboard", false, false, false}};
  serve();
  auto layer = platform::make_bluez_layer({.bus_address = bus->address()});
  EXPECT_TRUE(layer.has_adapter());
  auto devices = layer.devices();
  ASSERT_TRUE(devices.ok()) << devices.error_text();
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_EQ((*devices)[0].id, "/org/bluez/hci0/dev_AA_00_00_00_00_05");
  EXPECT_EQ((*devices)[0].name, "WH-1000XM5");
  EXPECT_TRUE((*devices)[0].connected);
  EXPECT_TRUE((*devices)[0].remembered);   // paired
  EXPECT_TRUE((*devices)[1].remembered);   // trusted
  EXPECT_FALSE((*devices)[2].remembered);  // neither
  EXPECT_FALSE((*devices)[2].connected);

  // The status names the headset from Bluetooth, with no tracker in use.
  HeadTracker tracker(system());
  const HeadTrackerStatus status = tracker.status();
  EXPECT_EQ(status.headset, "WH-1000XM5");
  EXPECT_EQ(status.device, std::nullopt);
  EXPECT_FALSE(status.active);

  set_connected(0, false);  // the XM4 stays connected, but carries no sensor
  EXPECT_EQ(connected_headset(layer), std::nullopt);

  set_connected(0, true);
  {
    std::lock_guard lock(state->mutex);
    state->adapter = false;
  }
  EXPECT_FALSE(layer.has_adapter());
  EXPECT_EQ(connected_headset(layer), std::nullopt);
}

TEST_F(FakeBluezBus, CyclesTheHidProfileOncePerConnection) {
  test::LogCapture log;
  state->devices = {{"AA_00_00_00_00_05", "WH-1000XM5", true, true, true}};
  const std::string path = state->devices[0].path();
  serve();
  const TrackerSystem sys = system();
  FindState find;

  auto found = find_head_tracker(sys, find);
  EXPECT_EQ(found.error_text(), "no Sony head tracker found");
  auto cycle = calls();
  ASSERT_EQ(cycle.size(), 2u);
  EXPECT_EQ(cycle[0].method, "DisconnectProfile");
  EXPECT_EQ(cycle[1].method, "ConnectProfile");
  for (const auto& c : cycle) {
    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.uuid, kHidProfile);
  }
  EXPECT_GE(cycle[1].at - cycle[0].at, 1500ms);

  // The same connection, past the 30 s throttle: not again.
  clock += 40;
  EXPECT_FALSE(find_head_tracker(sys, find).ok());
  EXPECT_EQ(calls().size(), 2u);

  // A new connection may be cycled again; here the service refuses it.
  set_connected(0, false);
  clock += 40;
  EXPECT_FALSE(find_head_tracker(sys, find).ok());
  set_connected(0, true);
  {
    std::lock_guard lock(state->mutex);
    state->fail_method = "DisconnectProfile";
  }
  clock += 40;
  EXPECT_FALSE(find_head_tracker(sys, find).ok());
  cycle = calls();
  ASSERT_EQ(cycle.size(), 3u);
  EXPECT_EQ(cycle[2].method, "DisconnectProfile");

  const auto lines = log.lines();
  const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("[ondara/head] repair: HID service enable on WH-1000XM5 -> 0"), 1);
  EXPECT_EQ(count("[ondara/head] repair: HID service enable on WH-1000XM5 -> 1"), 1);
  EXPECT_EQ(count("[ondara/head] repair: no connected Sony head-tracking headset to act on; "
                  "Bluetooth sees: WH-1000XM5 (connected)"),
            2);
  EXPECT_EQ(count("[ondara/head] repair: no connected Sony head-tracking headset to act on; "
                  "Bluetooth sees: WH-1000XM5"),
            1);
}

// A service that owns the name but never answers costs one call's limit
// (500 ms), not sd-bus's default of 25 s.
TEST_F(FakeBluezBus, AServiceThatNeverAnswersLeavesNoHeadset) {
  state->devices = {{"AA_00_00_00_00_05", "WH-1000XM5", true, true, true}};
  serve(/*answer=*/false);
  HeadTracker tracker(system());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tracker.status().headset, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace ondara::head
