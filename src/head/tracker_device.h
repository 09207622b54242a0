#pragma once
// Finding the head tracker among the HID collections: the sensor collection
// (usage page 0x20, usage 0xE1) that carries "#AndroidHeadTracker#" in
// feature report 2, its value scaling, and the input report's fixed layout.
#include <array>
#include <cstdint>
#include <string>

#include "head/hid_descriptor.h"
#include "platform/hid/hid_layer.h"
#include "util/result.h"

namespace ondara::head {

inline constexpr uint16_t kSensorPage = 0x20;
inline constexpr uint16_t kCustomSensorUsage = 0xE1;
inline constexpr uint16_t kRotationUsage = 0x0544;
inline constexpr uint16_t kVelocityUsage = 0x0545;
inline constexpr uint16_t kReportingAllEvents = 0x0841;
inline constexpr uint16_t kPowerStateD0 = 0x0851;
inline constexpr uint16_t kReportInterval = 0x030E;
inline constexpr size_t kMinInputReport = 14;

// How raw integers of one three-component value map to physical units.
struct Scale {
  float logical_max = 0.0f;
  float physical_max = 0.0f;
  uint16_t count = 0;
  uint16_t bits = 0;
  bool operator==(const Scale&) const = default;
};

Scale default_rotation_scale();  // 32767, pi radians, 3 x 16
Scale default_velocity_scale();  // 32767, 32 rad/s, 3 x 16

// "Scale { logical_max: 32767.0, physical_max: 3.1415927, count: 3, bits: 16 }"
std::string scale_text(const Scale& s);
float scale_value(const Scale& s, int16_t raw);

struct TrackerDevice {
  std::string name;
  std::string path;
  platform::HidDevicePtr handle;
  HidReportDescriptor descriptor;
  Scale rotation;
  Scale velocity;
};

// One input report's sample (the report is at least kMinInputReport bytes).
struct TrackerSample {
  std::array<int16_t, 6> raw{};
  std::array<float, 3> rotation{};  // axis x angle, radians
  std::array<float, 3> velocity{};  // radians per second
  uint8_t counter = 0;
};
TrackerSample parse_sample(const TrackerDevice& device, const uint8_t* report);

// The two scales read from the descriptor's input fields, or the defaults
// (with the log lines that say why).
std::pair<Scale, Scale> read_scales(const HidReportDescriptor& d);

// Looks through every HID node; the first identified tracker wins. Fails
// with "no Sony head tracker found" or "cannot list HID devices: {}". The
// line saying how many nodes held no tracker is logged, or put in
// `nothing_found` when given (a caller that looks every few seconds says it
// once).
Result<TrackerDevice> scan_hid_for_tracker(const platform::HidLayer& hid,
                                           std::string* nothing_found = nullptr);

}  // namespace ondara::head
