/*
 * Checks how audio devices get the names a user sees and how such a name leads back to a device. A
 * name comes from the friendly name or else the description, and repeats within one direction are
 * numbered in enumeration order. Lookup by name has to follow the same numbering, so the mixed
 * device list serves both the listing and the lookup tests. Naming and lookup are called on plain
 * devices, while listing and the virtual input search go through a simulated device layer that can
 * also be made to fail.
 */
#include "audio/engine/device_names.h"

#include <gtest/gtest.h>

#include "platform/audio/simulated_device_layer.h"

namespace ondara {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;
using platform::SimulatedDevice;

constexpr auto kOut = DeviceDirection::Output;
constexpr auto kIn = DeviceDirection::Input;

AudioDevice dev(std::string id, DeviceDirection direction, std::optional<std::string> friendly,
                std::optional<std::string> description = std::nullopt) {
  return AudioDevice{std::move(id), direction, std::move(friendly), std::move(description)};
}

// Keeps the simulated audio next to the layer built on it, so a test can still change the audio,
// for example make an operation fail, after the layer exists. The audio member must stay declared
// before the layer, because members are initialised in declaration order and the layer's
// initialiser uses it.
struct Simulated {
  std::shared_ptr<platform::SimulatedAudio> audio = platform::make_simulated_audio();
  platform::AudioDeviceLayer layer = platform::make_simulated_device_layer(audio);

  explicit Simulated(const std::vector<AudioDevice>& devices) {
    for (const auto& d : devices) {
      add_device(*audio, SimulatedDevice{d.id, d.direction, d.friendly_name, d.description});
    }
  }
};

TEST(DeviceNameTest, FriendlyNameThenDescriptionThenNone) {
  EXPECT_EQ(device_name(dev("a", kOut, "Friendly", "desc")), "Friendly");
  EXPECT_EQ(device_name(dev("a", kOut, std::nullopt, "desc")), "desc");
  EXPECT_EQ(device_name(dev("a", kOut, std::nullopt, std::nullopt)), std::nullopt);
}

TEST(DeviceNameTest, RepeatsAreNumberedCaseSensitively) {
  // The list keeps the plain names, not the numbered ones. The third "X" finds two earlier "X"
  // entries and becomes "X (3)"; had "X (2)" been stored instead, only one "X" would be found and
  // the number would repeat.
  std::vector<std::string> seen;
  EXPECT_EQ(push_numbered_name(seen, "X"), "X");
  EXPECT_EQ(push_numbered_name(seen, "x"), "x");
  EXPECT_EQ(push_numbered_name(seen, "X"), "X (2)");
  EXPECT_EQ(push_numbered_name(seen, "X"), "X (3)");
  EXPECT_EQ(seen, (std::vector<std::string>{"X", "x", "X", "X"}));
}

// Outputs and inputs of the same names, interleaved, with one nameless device.
const std::vector<AudioDevice> kMixed = {
    dev("usb1", kOut, "Speakers (USB Audio)"),
    dev("mic", kIn, "Speakers (USB Audio)"),
    dev("nameless", kOut, std::nullopt),
    dev("usb2", kOut, std::nullopt, "Speakers (USB Audio)"),
    dev("hdmi", kOut, "HDMI"),
    dev("usb3", kOut, "Speakers (USB Audio)"),
};

TEST(DeviceNameTest, ListsNumberEachDirectionOnItsOwn) {
  // usb2 is named by its description yet counts as the second repeat, and usb3 as the third. The
  // nameless device is left out without using up a number, and the microphone of the same name
  // does not advance the output count.
  Simulated sim(kMixed);
  EXPECT_EQ(output_device_names(sim.layer),
            (std::vector<std::string>{"Speakers (USB Audio)", "Speakers (USB Audio) (2)", "HDMI",
                                      "Speakers (USB Audio) (3)"}));
  EXPECT_EQ(input_device_names(sim.layer), (std::vector<std::string>{"Speakers (USB Audio)"}));
}

TEST(DeviceNameTest, EmptyOrFailedEnumerationGivesEmptyLists) {
  Simulated none({});
  EXPECT_TRUE(output_device_names(none.layer).empty());
  EXPECT_TRUE(input_device_names(none.layer).empty());
  EXPECT_EQ(find_virtual_input_device(none.layer), std::nullopt);

  // The cable would match the virtual input search and both directions have a device, so the empty
  // results below can only come from the failed enumeration.
  Simulated failing({dev("cable", kIn, "CABLE Output"), dev("out", kOut, "Out")});
  fail_operation(*failing.audio, platform::SimulatedOp::List, "enumeration failed");
  EXPECT_TRUE(output_device_names(failing.layer).empty());
  EXPECT_TRUE(input_device_names(failing.layer).empty());
  EXPECT_EQ(find_virtual_input_device(failing.layer), std::nullopt);
}

TEST(DeviceNameTest, FindByNameMatchesNumberedNamesExactly) {
  struct Case {
    DeviceDirection direction;
    std::string wanted;
    std::optional<std::string> id;
  };
  // Each wanted name is compared whole: a trailing space or a number past the last repeat finds
  // nothing. The empty name must not pick the nameless output, and "(2)" does not exist among the
  // inputs, where the name occurs once.
  const std::vector<Case> cases = {
      {kOut, "Speakers (USB Audio)", "usb1"},
      {kOut, "Speakers (USB Audio) (2)", "usb2"},
      {kOut, "Speakers (USB Audio) (3)", "usb3"},
      {kIn, "Speakers (USB Audio)", "mic"},
      {kOut, "speakers (usb audio) (2)", std::nullopt},  // letter case counts
      {kOut, "Speakers (USB Audio) (4)", std::nullopt},
      {kOut, "Speakers (USB Audio) ", std::nullopt},
      {kIn, "Speakers (USB Audio) (2)", std::nullopt},
      {kOut, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_device_by_name(kMixed, c.direction, c.wanted);
    // Comparing optional ids covers a miss and a wrong device in one check. The quotes in the
    // message make a trailing space or an empty name visible.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << "'" << c.wanted << "'";
  }
}

TEST(DeviceNameTest, FindByNameTakesTheFirstOfTwoEqualNumberedNames) {
  // A device literally named "X (2)" ahead of the second "X".
  const std::vector<AudioDevice> devices = {dev("literal", kOut, "X (2)"), dev("x1", kOut, "X"),
                                            dev("x2", kOut, "X")};
  // Numbering gives "X (2)", "X", "X (2)", and the search stops at the first hit, so x2 cannot be
  // reached by its numbered name here.
  EXPECT_EQ(find_device_by_name(devices, kOut, "X (2)")->id, "literal");
}

TEST(DeviceNameTest, VirtualInputIsTheFirstCaptureDeviceWithAKnownFragment) {
  struct Case {
    const char* what;
    std::vector<AudioDevice> devices;
    std::optional<std::string> id;
  };
  // A match needs both the capture direction and a known fragment in the name. "CABLE Output"
  // counts but "CABLE Input" does not, and when two devices match, the one listed first wins.
  const std::vector<Case> cases = {
      {"cable capture side",
       {dev("mic", kIn, "Microphone"), dev("cable", kIn, "CABLE Output (VB-Audio Virtual Cable)")},
       "cable"},
      {"render side with the same words is ignored",
       {dev("cable-out", kOut, "CABLE Output (VB-Audio Virtual Cable)"), dev("mic", kIn, "Mic")},
       std::nullopt},
      {"case-insensitive substring",
       {dev("vm", kIn, "Voicemeeter Out B1 (VB-Audio Voicemeeter VAIO)")},
       "vm"},
      {"description when there is no friendly name",
       {dev("bh", kIn, std::nullopt, "BlackHole 2ch")},
       "bh"},
      {"the program's own cable", {dev("mic", kIn, "Mic"), dev("own", kIn, "Ondara Audio")}, "own"},
      {"enumeration order, not fragment order",
       {dev("own", kIn, "Ondara Audio"), dev("cable", kIn, "CABLE Output")},
       "own"},
      {"no fragment",
       {dev("mic", kIn, "Microphone"), dev("cable-in", kIn, "CABLE Input")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    Simulated sim(c.devices);
    auto found = find_virtual_input_device(sim.layer);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.what;
  }
}

}  // namespace
}  // namespace ondara
