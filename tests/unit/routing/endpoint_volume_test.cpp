// Endpoint volume matching and the default-volume watcher's decision and
// payload, over the in-memory routing layer.
#include "routing/endpoint_volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/routing/simulated_routing_layer.h"
#include "routing/volume_watcher.h"

namespace ondara {
namespace {

using platform::SimulatedRoutingOp;
using platform::SinkVolume;

// Runs the volume functions and the watcher's logic on simulated sinks, so that exact volumes,
// missing descriptions and refused operations can be set up. The fixture's layer and its sim share
// one state: tests add sinks or failures through sim, call the functions under test with layer,
// and read the outcome back from either. The watcher tests need no sinks; they feed readings
// straight to the functions that decide on a change and build the payload.
struct EndpointVolume : ::testing::Test {
  std::shared_ptr<platform::SimulatedRouting> sim = platform::make_simulated_routing();
  platform::RoutingLayer layer = platform::make_simulated_routing_layer(sim);

  void add(std::string name, std::optional<std::string> description, float volume,
           std::string bus = "") {
    platform::SimulatedSink s;
    s.sink.name = std::move(name);
    s.sink.description = std::move(description);
    s.sink.bus = std::move(bus);
    s.volume = SinkVolume{volume, 0.0f, false};
    platform::add_sink(*sim, s);
  }
  // Reads the simulated sink directly instead of through the functions under test. The sink must
  // exist, as the result is dereferenced unchecked.
  float volume_of(const std::string& name) {
    return platform::simulated_volume(*sim, name)->scalar;
  }
};

TEST_F(EndpointVolume, MatchingPrefersTheWholeNameThenTheFirstContaining) {
  // Comes first but has no description, so it matches nothing, not even the empty name.
  add("hidden", std::nullopt, 0.1f);
  add("desk", "Desk Speakers", 0.2f, "usb");
  add("spk", "Speakers", 0.3f, "pci");
  add("spk2", "Speakers", 0.4f);

  // The description has to contain the name, not the other way round: "Speakers (2)" finds nothing
  // although "Speakers" exists. An empty optional stands for no match.
  struct Case {
    const char* name;
    std::optional<float> scalar;
    std::optional<std::string> transport;
  } cases[] = {
      {"speakers", 0.3f, "builtin"},  // equal to "Speakers": not Desk Speakers
      {"SPEAK", 0.2f, "usb"},         // contained: the first in order
      {"", 0.2f, "usb"},              // the first endpoint with a description
      {"Speakers (2)", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto scalar = get_endpoint_volume_scalar(layer, c.name);
    if (c.scalar) {
      ASSERT_TRUE(scalar.ok()) << c.name;
      EXPECT_EQ(*scalar, *c.scalar) << c.name;
    } else {
      EXPECT_EQ(scalar.error_text(), std::string("no render endpoint matching '") + c.name + "'");
    }
    EXPECT_EQ(endpoint_transport(layer, c.name), c.transport) << c.name;
  }

  // Volumes above 1 are clamped, so 1.7 is stored as 1.0. The name equals spk's description, so
  // desk, which merely contains it, keeps its 0.2.
  ASSERT_TRUE(set_endpoint_volume_scalar(layer, "Speakers", 1.7f).ok());
  EXPECT_EQ(volume_of("spk"), 1.0f);
  EXPECT_EQ(volume_of("desk"), 0.2f);

  // Of two matches, the first that can be classified gives the transport.
  add("odd", "Odd Box", 1.0f);
  // The first Odd Box has no bus and so no transport; the search goes on to this one, whose
  // unlisted bus gives "other".
  add("odd2", "Odd Box", 1.0f, "firewire");
  EXPECT_EQ(endpoint_transport(layer, "odd box"), "other");

  platform::fail_routing_operation(*sim, SimulatedRoutingOp::Volume, "volume refused");
  EXPECT_EQ(get_endpoint_volume_db(layer, "Speakers").error_text(), "volume refused");
  platform::fail_routing_operation(*sim, SimulatedRoutingOp::List, "list refused");
  EXPECT_EQ(set_endpoint_volume_scalar(layer, "Speakers", 0.5f).error_text(), "list refused");
  // The list is still refused here, but this function has no error to return and answers as if
  // nothing matched.
  EXPECT_EQ(endpoint_transport(layer, "Speakers"), std::nullopt);
}

TEST_F(EndpointVolume, DefaultReadingKeepsGoingWithoutAName) {
  // The sink has no description, so the name in the reading is empty while the volume is still
  // reported.
  add("desk", std::nullopt, 0.25f);
  auto reading = read_default_output_volume(layer);
  ASSERT_TRUE(reading.ok());
  EXPECT_EQ(reading->name, "");
  EXPECT_EQ(reading->volume, 0.25f);

  platform::fail_routing_operation(*sim, SimulatedRoutingOp::List, "list refused");
  // The list supplies only the name, so its failure is tolerated; a failed volume read, below, is
  // an error.
  EXPECT_TRUE(read_default_output_volume(layer).ok());
  platform::fail_routing_operation(*sim, SimulatedRoutingOp::Volume, "volume refused");
  EXPECT_EQ(read_default_output_volume(layer).error_text(), "volume refused");
}

TEST(VolumeWatcher, ReportsWholePercentAndMuteChanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The memory holds the mute state and the percent last reported, and a change in either counts.
  // Not a number becomes 0 percent. 3e7 would be 3,000,000,000 percent, beyond the int32_t maximum
  // of 2,147,483,647, so it stops at that limit, and likewise at the minimum.
  struct Case {
    VolumeMemory memory;
    float volume;
    bool muted;
    bool changed;
    int32_t percent;
  } cases[] = {
      {{false, 50}, 0.505f, false, true, 51},  // 50.5 exactly: half away from zero
      {{false, 50}, 0.504f, false, false, 50},
      {{false, 50}, 0.501f, false, false, 50},
      {{false, 50}, 0.5f, true, true, 50},        // mute at the same volume
      {{std::nullopt, 0}, 0.0f, false, true, 0},  // nothing remembered yet
      {{false, 0}, nan, false, false, 0},
      {{false, 0}, 3e7f, false, true, std::numeric_limits<int32_t>::max()},
      {{false, 0}, -3e7f, false, true, std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    const DefaultOutputVolume reading{"any", c.volume, c.muted};
    EXPECT_EQ(volume_percent(c.volume), c.percent) << c.volume;
    EXPECT_EQ(volume_reading_changed(c.memory, reading), c.changed) << c.volume << c.muted;
  }
  // Another endpoint at the same volume and mute state is no change.
  EXPECT_FALSE(volume_reading_changed(remember_reading({"A", 0.3f, false}), {"B", 0.3f, false}));
}

TEST(VolumeWatcher, PayloadBytes) {
  // The volume is widened from float to double before printing, so 0.3f shows the digits of its
  // nearest float. Infinity has no JSON form and becomes null.
  struct Case {
    DefaultOutputVolume reading;
    const char* payload;
  } cases[] = {
      {{"Speakers", 0.5f, false}, R"({"muted":false,"name":"Speakers","volume":0.5})"},
      {{"A \"B\"", 0.3f, true}, R"({"muted":true,"name":"A \"B\"","volume":0.30000001192092896})"},
      {{"", std::numeric_limits<float>::infinity(), false},
       R"({"muted":false,"name":"","volume":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_volume_payload(c.reading), c.payload);
}

}  // namespace
}  // namespace ondara
