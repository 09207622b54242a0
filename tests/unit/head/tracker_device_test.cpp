// Reading the tracker's descriptor and finding the tracker among HID nodes:
// report lengths and field placement, the feature report that starts
// streaming, value scaling and its fallbacks, and the reasons a candidate is
// turned down.
#include "head/tracker_device.h"

#include <gtest/gtest.h>

#include "platform/hid/simulated_hid_layer.h"
#include "support/engine_fixture.h"
#include "support/head_tracker_fixture.h"

namespace ondara::head {
namespace {

using test::tracker_descriptor;

// Compares whole lines for equality, so each test using it also pins the spelling of units and the
// digits of numbers in the log. Order and repeats are not checked.
bool logged(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HidDescriptor, TrackerLayoutLengthsAndFeatureReportOne) {
  auto d = parse_report_descriptor(tracker_descriptor());
  ASSERT_TRUE(d.ok()) << d.error_text();
  EXPECT_TRUE(d->has_application(0x20, 0xE1));
  EXPECT_EQ(d->input_length, 14);
  EXPECT_EQ(d->feature_length, 41);
  // Prefilled with 0xEE to stand for bytes read from the device: whatever the setters leave alone
  // stays visible. Byte 0 is the report id, and the length counts it.
  std::vector<uint8_t> report(d->feature_length, 0xEE);
  report[0] = 1;
  EXPECT_TRUE(set_selector(*d, 1, kReportingAllEvents, report));
  EXPECT_TRUE(set_selector(*d, 1, kPowerStateD0, report));
  EXPECT_TRUE(set_usage_value(*d, 1, kReportInterval, 10, report));
  // Both selectors store 1 in bytes 1 and 2, not the usage passed in. The interval 10 sits in byte
  // 3, byte 4 turns from 0xEE to 0, and byte 5 is the first one untouched.
  EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 6),
            (std::vector<uint8_t>{1, 1, 1, 10, 0, 0xEE}));  // bytes past the fields keep what was read
  // A usage the report does not offer must answer false, so a caller can tell that the device
  // lacks this choice.
  EXPECT_FALSE(set_selector(*d, 1, 0x0999, report));
}

TEST(HidDescriptor, BrokenDescriptorsAreRefusedWhole) {
  const std::vector<std::vector<uint8_t>> broken = {
      {0x05, 0x20, 0x09},                            // cut inside an item
      {0xFE, 0x10, 0x00, 0x01},                      // long item longer than the rest
      {0xB4},                                        // pop with nothing pushed
      std::vector<uint8_t>(17, 0xA4),                // push past the stack
      {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02},    // 65535 bytes in one report
      {0xC0},                                        // end of a collection never begun
      std::vector<uint8_t>(4097, 0x00),              // too long
  };
  // The failure message prints only the byte count: 17 means the push case, 4097 the overlong one,
  // while 1 may be the lone pop or the lone end of collection.
  for (const auto& bytes : broken) EXPECT_FALSE(parse_report_descriptor(bytes).ok()) << bytes.size();
  // A long item is skipped whole.
  EXPECT_TRUE(parse_report_descriptor({0xFE, 0x01, 0x00, 0x42, 0x05, 0x20}).ok());
}

TEST(HidDescriptor, UnitExponentTakesSignedAndNibbleForms) {
  // HID keeps the exponent in one signed nibble: 0x0C is 12 - 16 = -4 and 0x08 is 8 - 16 = -8,
  // while 0 to 7 stand for themselves. Some descriptors write a full signed number instead, such
  // as -4. For 0x17 just the low nibble 7 counts.
  const std::pair<int32_t, int> cases[] = {{-4, -4}, {7, 7}, {0x0C, -4}, {0x0E, -2}, {0x08, -8}, {0x17, 7}};
  for (auto [raw, power] : cases) EXPECT_EQ(unit_exponent_power(raw), power) << raw;
}

// The layer and the test share one simulated HID, so nodes added after the layer was built are
// still found by the scan. hid must stay declared before layer, whose initializer uses it.
struct Scan {
  std::shared_ptr<platform::SimulatedHid> hid = std::make_shared<platform::SimulatedHid>();
  platform::HidLayer layer = platform::make_simulated_hid_layer(hid);
  // Returns the shared device so a test can set failures on it before the scan and read its
  // counters afterwards. The path is fixed because the expected log lines quote it.
  std::shared_ptr<platform::SimulatedHidDevice> add(std::vector<uint8_t> descriptor,
                                                    std::vector<uint8_t> identification,
                                                    std::string product = "WH-1000XM5") {
    auto d = hid->add(test::tracker_info("/dev/hidraw7", std::move(product)), std::move(descriptor));
    // Report 2 is where the scan looks for the marker; its content is independent of what the
    // descriptor says.
    d->features[2] = std::move(identification);
    return d;
  }
};

TEST(TrackerScan, IdentifiesTheTrackerAndReadsItsScales) {
  test::LogCapture log;
  Scan s;
  // A mouse (page 0x01, usage 0x02) comes first, so the scan has to pass over a foreign node and
  // go on to the next.
  s.hid->add({"/dev/hidraw1", "0003:046D:C52B.0002", 3, 0x046D, 0xC52B, "Mouse"}, {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0});
  s.add(tracker_descriptor(), test::identification_report(5), "  WH-1000XM5 ");
  auto t = scan_hid_for_tracker(s.layer);
  ASSERT_TRUE(t.ok()) << t.error_text();
  // The spaces around the product name are trimmed off.
  EXPECT_EQ(t->name, "WH-1000XM5");
  // The descriptor's 3.1416 differs from the fallback 3.1415927 by more than this comparison
  // tolerates, so a pass proves that the scale was read and not defaulted.
  EXPECT_FLOAT_EQ(t->rotation.physical_max, 3.1416f);
  EXPECT_EQ(t->velocity, (Scale{32767.0f, 32.0f, 3, 16}));
  const auto lines = log.lines();
  EXPECT_TRUE(logged(lines, "[ondara/head] sensor-page candidate: usage 0xE1, feature report 41 bytes, input report 14 bytes (/dev/hidraw7)"));
  EXPECT_TRUE(logged(lines, "[ondara/head] tracker identified"));
  EXPECT_TRUE(logged(lines, "[ondara/head] value caps: rotation Scale { logical_max: 32767.0, physical_max: 3.1416, count: 3, bits: 16 }, velocity Scale { logical_max: 32767.0, physical_max: 32.0, count: 3, bits: 16 }"));
}

TEST(TrackerScan, EightBitValuesFallBackToTheProtocolScales) {
  test::LogCapture log;
  Scan s;
  // Rotation values become 8 bits wide while velocity stays at 16. The logical and physical ranges
  // are unchanged, so the width alone causes the fallback.
  s.add(tracker_descriptor(8), test::identification_report());
  auto t = scan_hid_for_tracker(s.layer);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rotation, default_rotation_scale());
  const auto lines = log.lines();
  // The warning quotes the scales as read, with 3.1416 and 8 bits, so it has to be written from
  // the values before the defaults replace them.
  EXPECT_TRUE(logged(lines, "[ondara/head] value caps out of spec range (rot Scale { logical_max: 32767.0, physical_max: 3.1416, count: 3, bits: 8 }, vel Scale { logical_max: 32767.0, physical_max: 32.0, count: 3, bits: 16 }); using spec defaults"));
  EXPECT_TRUE(logged(lines, "[ondara/head] value caps did not match the expected 3 x 16-bit layout; using spec defaults"));
  EXPECT_EQ(scale_text(default_rotation_scale()), "Scale { logical_max: 32767.0, physical_max: 3.1415927, count: 3, bits: 16 }");
}

TEST(TrackerScan, CandidatesWithoutTheMarkerAreTurnedDown) {
  // Three different causes lead to one outcome. In the second the marker starts so late that 41
  // bytes cannot hold all of it, and a partial match must not count.
  const struct {
    const char* what;
    std::vector<uint8_t> identification;
    bool fail_get;
  } cases[] = {
      {"no marker", std::vector<uint8_t>(41, 2), false},
      {"marker cut by the end", test::identification_report(30), false},
      {"report refused", test::identification_report(), true},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    Scan s;
    auto d = s.add(tracker_descriptor(), c.identification);
    d->fail_get_feature = c.fail_get;
    auto t = scan_hid_for_tracker(s.layer);
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_EQ(t.error_text(), "no Sony head tracker found");
    const auto lines = log.lines();
    // The length is given as 41 even when the read was refused, so it cannot be taken as the
    // number of bytes received.
    EXPECT_TRUE(logged(lines, "[ondara/head] candidate rejected: no #AndroidHeadTracker# marker in feature report 2 (len 41)")) << c.what;
    EXPECT_TRUE(logged(lines, "[ondara/head] enumerated 1 HID interfaces, no head tracker among them"));
  }
}

TEST(TrackerScan, OtherSensorsAreNotOpenedAndABlankNameIsNamedForUs) {
  Scan s;
  auto other = tracker_descriptor();
  // Only the collection's usage changes; the node stays on the sensor page and still carries a
  // valid marker.
  other[3] = 0x73;  // an accelerometer collection
  auto d = s.add(other, test::identification_report());
  EXPECT_FALSE(scan_hid_for_tracker(s.layer).ok());
  // The marker would have been accepted had the node been opened, so a count of zero shows that
  // the descriptor alone decided.
  EXPECT_EQ(d->open_count(), 0);

  Scan blank;
  // Three spaces trim to nothing, which leads to the built-in name.
  blank.add(tracker_descriptor(), test::identification_report(), "   ");
  EXPECT_EQ(scan_hid_for_tracker(blank.layer)->name, "Sony head tracker");
}

TEST(TrackerScan, ARefusedSonyNodeIsLoggedAndSkipped) {
  test::LogCapture log;
  Scan s;
  auto d = s.add(tracker_descriptor(), test::identification_report());
  d->open_error = "Permission denied";
  EXPECT_FALSE(scan_hid_for_tracker(s.layer).ok());
  // An open failure does not surface as an error of its own kind in this check; the path and the
  // system's reason are looked for in the log.
  EXPECT_TRUE(logged(log.lines(), "[ondara/head] open refused for a Sony HID collection: /dev/hidraw7 (Permission denied)"));
}

}  // namespace
}  // namespace ondara::head
