// Render endpoints, default switching, endpoint volume and the volume watcher
// against a private PulseAudio server with null sinks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/routing/pulse_routing_layer.h"
#include "routing/endpoint_volume.h"
#include "routing/render_endpoints.h"
#include "routing/volume_watcher.h"
#include "support/pulse_server.h"

namespace ondara::test {
namespace {

struct PulseRouting : PulseServerTest {
  std::shared_ptr<const platform::RoutingLayer> routing;

  void SetUp() override {
    PulseServerTest::SetUp();
    platform::PulseLayerOptions options;
    options.server = server->address();
    routing =
        std::make_shared<const platform::RoutingLayer>(platform::make_pulse_routing_layer(options));
    // A plain null sink and one that says it sits on USB.
    ASSERT_TRUE(load_module(*server, "module-null-sink",
                            "sink_name=desk " + module_argument("sink_properties",
                                                                property_list("device.description",
                                                                              "Desk Speakers")))
                    .ok());
    ASSERT_TRUE(load_module(*server, "module-null-sink",
                            "sink_name=dac " +
                                module_argument("sink_properties",
                                                property_list("device.description", "ÄRA USB DAC") +
                                                    " device.bus=usb"))
                    .ok());
    ASSERT_TRUE(set_default_sink(*server, "desk").ok());
  }

  void pactl(const std::string& args) {
    ASSERT_EQ(std::system(("pactl " + args + " >/dev/null").c_str()), 0) << args;
  }
};

TEST_F(PulseRouting, ListsSwitchesAndFinds) {
  EXPECT_EQ(to_json(*enumerate_render_endpoints(*routing)),
            R"([{"id":"desk","name":"Desk Speakers"},{"id":"dac","name":"ÄRA USB DAC"}])");
  EXPECT_EQ(to_json(*default_render_endpoint(*routing)), R"({"id":"desk","name":"Desk Speakers"})");

  ASSERT_TRUE(set_default_output_endpoint(*routing, "dac").ok());
  EXPECT_EQ(*default_render_endpoint_id(*routing), "dac");
  // The server refuses a sink it does not know; the default stays.
  auto refused = set_default_output_endpoint(*routing, "nowhere");
  EXPECT_EQ(refused.error_text(),
            "PulseAudio: cannot make 'nowhere' the default output: No such entity");
  EXPECT_EQ(*default_render_endpoint_id(*routing), "dac");

  EXPECT_EQ(to_json(*find_render_endpoint_by_name(*routing, "ära usb")),
            R"({"id":"dac","name":"ÄRA USB DAC"})");
  EXPECT_EQ(endpoint_transport(*routing, "ära"), "usb");
  EXPECT_EQ(endpoint_transport(*routing, "desk"), "virtual");
}

TEST_F(PulseRouting, VolumeIsClampedAndReadBack) {
  struct Case {
    float set;
    float read;
  } cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set_endpoint_volume_scalar(*routing, "desk speakers", c.set).ok()) << c.set;
    EXPECT_NEAR(*get_endpoint_volume_scalar(*routing, "DESK"), c.read, 1e-4) << c.set;
  }
  // The server's own dB scale (cubic): half the scalar is about -18 dB.
  EXPECT_NEAR(*get_endpoint_volume_db(*routing, "desk"), 60.0 * std::log10(0.5), 0.01);
  EXPECT_NEAR(*get_endpoint_volume_scalar(*routing, "dac"), 1.0f, 1e-6);  // untouched
  EXPECT_EQ(set_endpoint_volume_scalar(*routing, "Headphones", 0.5f).error_text(),
            "no render endpoint matching 'Headphones'");

  pactl("set-sink-mute desk 1");
  auto reading = read_default_output_volume(*routing);
  ASSERT_TRUE(reading.ok()) << reading.error_text();
  EXPECT_EQ(default_volume_payload(*reading),
            R"({"muted":true,"name":"Desk Speakers","volume":0.5})");
}

TEST_F(PulseRouting, KeptConnectionIsMadeAnewAfterTheServerDropsIt) {
  // PulseAudio: a second socket whose module can be unloaded, which drops its
  // clients. pipewire-pulse loads no second socket: it is told to drop them.
  const std::string socket = server->dir + "/second";
  const std::string arguments = "auth-anonymous=1 " + module_argument("socket", socket);
  platform::PulseLayerOptions options;
  std::optional<uint32_t> module;
  if (!server->pipewire) {
    auto loaded = load_module(*server, "module-native-protocol-unix", arguments);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    module = *loaded;
    options.server = "unix:" + socket;
  } else {
    options.server = server->address();
  }
  const platform::RoutingLayer second = platform::make_pulse_routing_layer(options);
  auto connected = second.default_sink_state();  // connects
  ASSERT_TRUE(connected.ok()) << connected.error_text();

  if (module) {
    ASSERT_TRUE(unload_module(*server, *module).ok());
    ASSERT_TRUE(load_module(*server, "module-native-protocol-unix", arguments).ok());
  } else {
    auto dropped = drop_own_clients(*server);
    ASSERT_TRUE(dropped.ok()) << dropped.error_text();
    ASSERT_GE(*dropped, 1u);
  }
  (void)second.default_sink_name();  // may find the connection gone
  auto name = second.default_sink_name();
  // With the keepers' connections dropped, the session manager may choose the
  // default anew: pipewire-pulse names none for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (server->pipewire && !name.ok() && name.error_text() == "PulseAudio: no default output" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name = second.default_sink_name();
  }
  ASSERT_TRUE(name.ok()) << name.error_text();
  EXPECT_EQ(*name, "desk");
  auto state = second.default_sink_state();
  ASSERT_TRUE(state.ok()) << state.error_text();
  EXPECT_EQ(state->name, "desk");
  EXPECT_EQ(state->description, "Desk Speakers");
}

TEST_F(PulseRouting, WatcherEmitsWhenTheServerVolumeChanges) {
  std::mutex mutex;
  std::condition_variable changed;
  int readings = 0;
  std::vector<std::string> events;
  // The real layer, with its default-sink readings counted so the test knows when the
  // watcher's first reading (never emitted) is behind it.
  auto counted = std::make_shared<platform::RoutingLayer>(*routing);
  counted->default_sink_state = [&, read = routing->default_sink_state] {
    auto state = read();
    std::lock_guard lock(mutex);
    ++readings;
    changed.notify_all();
    return state;
  };
  AppHandle app;
  app.emit = [&](const std::string& event, const std::string& payload) -> Result<void> {
    std::lock_guard lock(mutex);
    events.push_back(event + " " + payload);
    changed.notify_all();
    return {};
  };
  auto watcher = start_default_volume_watcher(app, counted, std::chrono::milliseconds(20));
  ASSERT_TRUE(watcher.ok());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return readings > 0; }));
  }
  pactl("set-sink-volume desk 32768");  // 50 %
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !events.empty(); }));
  EXPECT_EQ(events.front(),
            R"(default-volume-changed {"muted":false,"name":"Desk Speakers","volume":0.5})");
  lock.unlock();
  stop_periodic_thread(*watcher);
  EXPECT_EQ(events.size(), 1u);  // nothing more once the volume stood still
}

}  // namespace
}  // namespace ondara::test
