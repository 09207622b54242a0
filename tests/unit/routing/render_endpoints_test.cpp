// Endpoint listing, matching, default switching with read-back and
// classification, over the in-memory routing layer where the server cannot
// show a case (a read-back that disagrees or fails, a missing description).
#include "routing/render_endpoints.h"

#include <gtest/gtest.h>

#include "platform/routing/simulated_routing_layer.h"
#include "util/unicode_lower.h"

namespace ondara {
namespace {

using platform::DefaultSwitch;
using platform::SimulatedRoutingOp;

// Runs the endpoint functions on simulated sinks and compares most results as JSON text. Tests put
// sinks, the default and failures into sim, and the functions under test see them through layer,
// which shares that state. The plain tests cover what needs no sinks: turning a sink's properties
// into an adapter id, classifying such an id, and the lower-casing used in matching.
struct Endpoints : ::testing::Test {
  std::shared_ptr<platform::SimulatedRouting> sim = platform::make_simulated_routing();
  platform::RoutingLayer layer = platform::make_simulated_routing_layer(sim);

  void add(std::string name, std::optional<std::string> description) {
    platform::SimulatedSink s;
    s.sink.name = std::move(name);
    s.sink.description = std::move(description);
    platform::add_sink(*sim, s);
  }
};

TEST(EndpointClass, BusSegmentDecides) {
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"{1}.\\\\?\\usb#vid_1234&pid_5678", "usb"},
      {"\\\\?\\bthenum#{0000110b}", "bluetooth"},
      {"\\\\?\\bthhfenum#x", "bluetooth"},
      {"\\\\?\\bthledevice#x", "bluetooth"},
      {"\\\\?\\hdaudio#func_01", "builtin"},
      {"\\\\?\\intelaudio#x", "builtin"},
      {"\\\\?\\pci#ven_8086", "builtin"},
      {"\\\\?\\acpi#x", "builtin"},
      {"\\\\?\\swd#mmdevapi", "virtual"},
      {"\\\\?\\root#media#0000", "virtual"},
      {"\\\\?\\hid#x", "other"},
      {"\\\\?\\usbaudio#x", "other"},
      {"\\\\?\\#x", "other"},
      {"\\\\?\\bt#x", "other"},
      {"usb#anything", "usb"},  // no marker: classified from the start
      {"", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_class(c.id), c.expected) << c.id;
}

TEST(EndpointClass, SinkPropertiesGiveTheAdapterId) {
  // The id is built as marker, segment, # and sink name, in the form endpoint_class reads. "bluez"
  // or "bluez5" gives bthenum even with an empty bus, "platform" is treated like pci, "abstract"
  // becomes root, and an unlisted bus is used as the segment itself. A sink with none of these has
  // no id.
  struct Case {
    platform::RenderSink sink;
    std::optional<std::string> id;
    const char* cls;
  } cases[] = {
      {{"dac", {}, "usb", "alsa", "sound"}, "\\\\?\\usb#dac", "usb"},
      {{"bt", {}, "bluetooth", "bluez", "sound"}, "\\\\?\\bthenum#bt", "bluetooth"},
      {{"bt2", {}, "", "bluez", ""}, "\\\\?\\bthenum#bt2", "bluetooth"},
      {{"bt3", {}, "", "bluez5", ""}, "\\\\?\\bthenum#bt3", "bluetooth"},
      {{"hda", {}, "pci", "alsa", "sound"}, "\\\\?\\pci#hda", "builtin"},
      {{"soc", {}, "platform", "alsa", "sound"}, "\\\\?\\pci#soc", "builtin"},
      {{"null", {}, "", "", "abstract"}, "\\\\?\\root#null", "virtual"},
      {{"fw", {}, "firewire", "alsa", "sound"}, "\\\\?\\firewire#fw", "other"},
      {{"bare", {}, "", "", ""}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const auto id = adapter_device_id(c.sink);
    EXPECT_EQ(id, c.id) << c.sink.name;
    // Feeds the id back into endpoint_class, so the two functions must agree. The last row has no
    // id, and its null class is never compared.
    if (id) {
      EXPECT_EQ(endpoint_class(*id), c.cls) << c.sink.name;
    }
  }
}

TEST(UnicodeLower, FullRulesWithoutLocale) {
  EXPECT_EQ(unicode_lower("CABLE Input"), "cable input");
  // The last sigma of a word has its own lower-case form, so the result depends on a letter's
  // position.
  EXPECT_EQ(unicode_lower("ÄÖÜ ΣΟΦΟΣ"), "äöü σοφος");  // final sigma
  // One letter becomes two code points, so lower-casing can make a text longer.
  EXPECT_EQ(unicode_lower("İ"), "i\xcc\x87");          // I with dot: i + combining dot
  EXPECT_TRUE(contains_ignoring_case("Lautsprecher (ÄRA)", "ära"));
  // The second text is searched for in the first, so a longer one cannot be found.
  EXPECT_FALSE(contains_ignoring_case("Speakers", "speakers 2"));
}

TEST_F(Endpoints, JsonFormEscapesAndKeepsKeyOrder) {
  // The quote, backslash and line break are escaped, while the non-ASCII letter stays as it is.
  EXPECT_EQ(to_json(RenderEndpoint{"a\"b\\c", "Zoë\n"}), R"({"id":"a\"b\\c","name":"Zoë\n"})");
  EXPECT_EQ(to_json(std::optional<RenderEndpoint>()), "null");
  EXPECT_EQ(to_json(std::vector<RenderEndpoint>{{"a", ""}, {"b", "B"}}),
            R"([{"id":"a","name":""},{"id":"b","name":"B"}])");
}

TEST_F(Endpoints, ListingDefaultAndSearch) {
  add("speakers", "Speakers");
  add("nameless", std::nullopt);
  add("cable", "CABLE Input (VB-Audio)");

  auto listed = enumerate_render_endpoints(layer);
  ASSERT_TRUE(listed.ok());
  // The j delimiter is needed because the name ends in a parenthesis and a quote, which would
  // close a plain raw string early.
  EXPECT_EQ(to_json(*listed), R"([{"id":"speakers","name":"Speakers"},{"id":"nameless","name":""},)"
                              R"j({"id":"cable","name":"CABLE Input (VB-Audio)"}])j");

  platform::set_simulated_default(*sim, "nameless");
  EXPECT_EQ(to_json(*default_render_endpoint(layer)), R"({"id":"nameless","name":""})");
  platform::set_simulated_default(*sim, "gone");  // not among the listed
  EXPECT_EQ(to_json(*default_render_endpoint(layer)), R"({"id":"gone","name":""})");

  // The search ignores case and accepts a part of the name. The empty query is contained in every
  // name and so finds the first endpoint.
  struct Case {
    const char* query;
    const char* found;
  } cases[] = {{"cable input", R"j({"id":"cable","name":"CABLE Input (VB-Audio)"})j"},
               {"", R"({"id":"speakers","name":"Speakers"})"},
               {"headphones", "null"}};
  for (const Case& c : cases) {
    auto found = find_render_endpoint_by_name(layer, c.query);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(to_json(*found), c.found) << c.query;
  }

  platform::fail_routing_operation(*sim, SimulatedRoutingOp::List, "list refused");
  EXPECT_EQ(find_render_endpoint_by_name(layer, "x").error_text(), "list refused");
  // The default's name is looked up in the list, so a refused list fails the call, whereas an id
  // that is just not listed gave an empty name above.
  EXPECT_EQ(default_render_endpoint(layer).error_text(), "list refused");
}

TEST_F(Endpoints, NoEndpointsFindsNothingWithoutFailing) {
  auto found = find_render_endpoint_by_name(layer, "");
  // No match is a successful result holding nothing, so callers must check both levels.
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
}

TEST_F(Endpoints, SwitchingReadsTheDefaultBack) {
  add("Speakers", "Speakers");
  add("Cable", "CABLE Input");
  platform::set_simulated_default(*sim, "Speakers");

  // The server takes the id whatever its ASCII case; the read-back matches.
  EXPECT_TRUE(set_default_output_endpoint(layer, "CABLE").ok());
  // The id read back has the server's spelling, not the "CABLE" that was asked for.
  EXPECT_EQ(*default_render_endpoint_id(layer), "Cable");

  // A switch the server shows only a few reads later still succeeds.
  platform::set_default_switch(*sim, DefaultSwitch::Switch, 3);
  // Succeeds only if the default is read more than once, since the first reads still show the old
  // one.
  EXPECT_TRUE(set_default_output_endpoint(layer, "Speakers").ok());
  EXPECT_EQ(*default_render_endpoint_id(layer), "Speakers");

  // The request is accepted but the default stays put, so only the read-back can notice; the error
  // names the endpoint still in place.
  platform::set_default_switch(*sim, DefaultSwitch::Ignore);
  EXPECT_EQ(set_default_output_endpoint(layer, "Cable").error_text(),
            "IPolicyConfig accepted but default is still Speakers");

  platform::set_default_switch(*sim, DefaultSwitch::Switch);
  // Here the switch goes through and the read-back fails, and the message keeps the two apart.
  platform::fail_routing_operation(*sim, SimulatedRoutingOp::Default, "server gone");
  EXPECT_EQ(set_default_output_endpoint(layer, "Speakers").error_text(),
            "IPolicyConfig issued; default read-back failed: server gone");

  // A refused switch is passed on with its own text, ahead of the read-back.
  platform::fail_routing_operation(*sim, SimulatedRoutingOp::SetDefault, "refused");
  EXPECT_EQ(set_default_output_endpoint(layer, "Speakers").error_text(), "refused");
}

}  // namespace
}  // namespace ondara
