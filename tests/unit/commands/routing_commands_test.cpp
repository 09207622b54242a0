// Routing and endpoint-volume commands over the in-memory device and routing
// layers: what each answers, and which failures become null or [].
#include <gtest/gtest.h>

#include <cmath>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "platform/audio/simulated_device_layer.h"
#include "platform/routing/simulated_routing_layer.h"
#include "routing/routing_restore.h"

namespace ondara {
namespace {

using platform::SimulatedRoutingOp;
using platform::SinkVolume;
using test::call_now;

// The tests reach the simulated routing state through `sim` after the routing layer has been built
// over it, so a sink changed or an operation made to fail mid-test shows in the next command.
// `restore` and `engine` are shared with the context in the same way, which lets a test look at
// what a command left behind.
struct RoutingCommands : ::testing::Test {
  test::TempFolder folder;
  std::shared_ptr<platform::SimulatedRouting> sim = platform::make_simulated_routing();
  std::shared_ptr<RoutingRestore> restore = std::make_shared<RoutingRestore>();
  std::shared_ptr<AudioEngine> engine;
  CommandContext context;

  // Two separate simulations are filled here: the audio one knows the device "desk", the routing
  // one the sinks "desk" and "cable". The engine is created over the first, and the endpoint
  // commands are answered from the second.
  void SetUp() override {
    auto audio = platform::make_simulated_audio();
    platform::add_device(*audio, {"desk", platform::DeviceDirection::Output, "Desk", "desk"});
    auto created = AudioEngine::create(platform::make_simulated_device_layer(audio));
    ASSERT_TRUE(created.ok()) << created.error_text();
    engine = *created;
    // This sink is the default at the start: the tests read "desk" as default output without
    // having set one.
    add("desk", "Desk Speakers", 0.3f, -31.4f, "usb");
    // Minus infinity and the empty bus are the edge values of this sink. JSON has no infinity, so
    // get_output_level answers both as null.
    add("cable", "CABLE Input", 0.0f, -INFINITY, "");
    context.managed.engine = engine;
    context.managed.routing_restore = restore;
    context.app = test::make_test_app(folder.path);
    context.routing =
        std::make_shared<const platform::RoutingLayer>(platform::make_simulated_routing_layer(sim));
  }

  // Scalar and decibel level are stored as given and not derived from each other, so a test can
  // expect both exactly.
  void add(std::string name, std::string description, float volume, float db, std::string bus) {
    platform::SimulatedSink s;
    s.sink = {std::move(name), std::move(description), std::move(bus), "", ""};
    s.volume = SinkVolume{volume, db, false};
    platform::add_sink(*sim, s);
  }
};

TEST_F(RoutingCommands, RoutingReadsAnswerAndNeverReject) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  } cases[] = {
      {"list_render_endpoints", "{}",
       R"([{"id":"desk","name":"Desk Speakers"},{"id":"cable","name":"CABLE Input"}])"},
      {"get_default_output", "{}", R"({"id":"desk","name":"Desk Speakers"})"},
      {"find_virtual_device", R"({"name":"cable"})", R"({"id":"cable","name":"CABLE Input"})"},
      {"find_virtual_device", R"({"name":"Ondara"})", "null"},
      {"find_virtual_device", "{}",
       "invalid args `name` for command `find_virtual_device`: command find_virtual_device "
       "missing required key name"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_now(context, c.name, c.args).text, c.answer) << c.name;

  // From here listing fails, and the same reads that answered above fall back to [] or null
  // instead of rejecting. "cable" still exists, so null from find_virtual_device can mean a failed
  // listing as well as no match.
  platform::fail_routing_operation(*sim, SimulatedRoutingOp::List, "list refused");
  EXPECT_EQ(call_now(context, "list_render_endpoints").text, "[]");
  EXPECT_EQ(call_now(context, "get_default_output").text, "null");
  EXPECT_EQ(call_now(context, "find_virtual_device", R"({"name":"cable"})").text, "null");
}

TEST_F(RoutingCommands, ArmRestoreKeepsTheLastId) {
  EXPECT_EQ(call_now(context, "arm_restore", R"({"id":"desk"})").text, "null");
  EXPECT_EQ(call_now(context, "arm_restore", R"({"id":"cable"})").text, "null");
  EXPECT_EQ(armed_routing_restore(*restore), "cable");
  // A null id is a valid argument and disarms: nullopt is left, not the earlier "cable".
  EXPECT_EQ(call_now(context, "arm_restore", R"({"id":null})").text, "null");
  EXPECT_EQ(armed_routing_restore(*restore), std::nullopt);

  // The exit path: an armed endpoint becomes default again.
  EXPECT_EQ(call_now(context, "set_default_output", R"({"id":"cable"})").text, "null");
  arm_routing_restore(*restore, "desk");
  EXPECT_TRUE(restore_default_output(*restore, *context.routing).ok());
  EXPECT_EQ(*context.routing->default_sink_name(), "desk");

  context.managed.routing_restore.reset();  // looked up before the id is read
  // An id of the wrong type and a missing id would give different texts if the argument were read.
  // Equal texts show that the lookup of the restore state failed first.
  EXPECT_EQ(call_now(context, "arm_restore", R"({"id":5})").text,
            call_now(context, "arm_restore").text);
}

TEST_F(RoutingCommands, SetDefaultOutputPassesTheFailureText) {
  // The simulated system now accepts a switch without carrying it out, so the command has to
  // reject although the request itself went through.
  platform::set_default_switch(*sim, platform::DefaultSwitch::Ignore);
  EXPECT_EQ(call_now(context, "set_default_output", R"({"id":"cable"})").text,
            "IPolicyConfig accepted but default is still desk");
}

TEST_F(RoutingCommands, OutputVolumeCommands) {
  EXPECT_EQ(call_now(context, "get_output_volume").text, "0.3");
  EXPECT_EQ(call_now(context, "get_output_level").text,
            R"({"device":"Desk Speakers","scalar":0.3,"db":-31.4,"transport":"usb"})");

  // The pinned name finds the sink "CABLE Input", but the answer gives the name as pinned, in
  // lower case.
  engine->set_output_device("cable input");  // pinned: matched in lower case
  EXPECT_EQ(call_now(context, "get_output_level").text,
            R"({"device":"cable input","scalar":0.0,"db":null,"transport":null})");
  // A scalar below the range is not an error: -0.2 resolves with null and the sink reads 0.
  EXPECT_EQ(call_now(context, "set_output_volume", R"({"scalar":-0.2})").text, "null");
  EXPECT_EQ(platform::simulated_volume(*sim, "cable")->scalar, 0.0f);
  EXPECT_EQ(call_now(context, "set_output_volume", R"({"scalar":0.75})").text, "null");
  EXPECT_EQ(call_now(context, "get_output_volume").text, "0.75");

  // The pin matches neither sink. Both reads turn that into null, while the write rejects and
  // names the endpoint it looked for.
  engine->set_output_device("Headphones");
  EXPECT_EQ(call_now(context, "get_output_volume").text, "null");
  EXPECT_EQ(call_now(context, "get_output_level").text, "null");
  EXPECT_EQ(call_now(context, "set_output_volume", R"({"scalar":0.5})").text,
            "no render endpoint matching 'Headphones'");

  // Without a pin the commands follow the default output. With that gone too, the write fails with
  // a text of its own, distinct from the unmatched pin above.
  engine->set_output_device(std::nullopt);
  platform::set_simulated_default(*sim, std::nullopt);
  EXPECT_EQ(call_now(context, "set_output_volume", R"({"scalar":0.5})").text,
            "no output device selected");
  EXPECT_EQ(call_now(context, "get_output_level").text, "null");
}

}  // namespace
}  // namespace ondara
