/*
 * Walks the HID nodes and accepts the first that both declares the custom sensor usage and shows
 * the marker in feature report 2. That node becomes a TrackerDevice holding the open handle, the
 * parsed descriptor and two scales, which parse_sample later uses to turn raw integers into
 * radians and radians per second. A node that cannot be read, parsed, opened or identified is
 * passed over, so one bad node does not end the search.
 */
#include "head/tracker_device.h"

#include <cmath>
#include <numbers>

#include "util/format.h"
#include "head/head_log.h"
#include "util/log.h"
#include "util/text.h"

namespace ondara::head {
namespace {

constexpr std::string_view kMarker = "#AndroidHeadTracker#";


std::optional<Scale> scale_of(const HidReportDescriptor& d, uint16_t usage) {
  std::optional<Scale> found;
  for (const auto& f : d.fields) {
    if (f.type != ReportType::Input || f.is_array || f.usages.empty() || f.usages.front() != usage) continue;
    Scale s;
    s.count = f.count;
    s.bits = f.bits;
    s.logical_max = float(f.logical_max);
    // The exponent shifts the decimal point: a physical maximum of 31416 with a power of -4
    // becomes 3.1416.
    s.physical_max = float(double(f.physical_max) * std::pow(10.0, unit_exponent_power(f.unit_exponent)));
    found = s;  // a later field of the same usage replaces an earlier one
  }
  return found;
}

// True within half a power of ten either way, about 0.32 to 3.16 times the expected value: against
// 1, a 3 passes and a 4 fails. This catches a misplaced unit exponent. Zero is turned away before
// the logarithm, and the sign is ignored.
bool near_factor(double value, double expected) {
  const double ratio = std::fabs(value / expected);
  return ratio > 0.0 && std::fabs(std::log10(ratio)) < 0.5;
}

bool has_marker(const std::vector<uint8_t>& buf) {
  // The length is passed along so that zero bytes before the marker do not end the search.
  return std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()).find(kMarker) !=
         std::string_view::npos;
}

std::optional<uint16_t> sensor_usage(const HidReportDescriptor& d) {
  std::optional<uint16_t> usage;
  for (const auto& c : d.applications) {
    if (c.usage_page != kSensorPage) continue;
    // The custom usage wins even after another sensor usage; otherwise the first one found is
    // returned, which the scan logs and then skips.
    if (c.usage == kCustomSensorUsage) return c.usage;
    if (!usage) usage = c.usage;
  }
  return usage;
}

void log_open_refused(const platform::HidDeviceInfo& info, const std::string& error) {
  if (info.bus != 0x0005) return;
  if (info.vendor == 0x054C)
    log_head("open refused for a Sony HID collection: " + info.path + " (" + error + ")");
  else
    log_head("open refused for a Bluetooth HID node: " + info.path + " (" + error + ")");
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

}  // namespace

Scale default_rotation_scale() { return {32767.0f, std::numbers::pi_v<float>, 3, 16}; }
Scale default_velocity_scale() { return {32767.0f, 32.0f, 3, 16}; }

std::string scale_text(const Scale& s) {
  return "Scale { logical_max: " + format_f32(s.logical_max) + ", physical_max: " + format_f32(s.physical_max) +
         ", count: " + std::to_string(s.count) + ", bits: " + std::to_string(s.bits) + " }";
}

float scale_value(const Scale& s, int16_t raw) {
  // With the default rotation scale a raw 16384 gives 16384 x pi / 32767, about 1.571 radians. A
  // scale without usable maxima passes the raw number through, which also avoids dividing by zero.
  if (s.logical_max > 0.0f && s.physical_max != 0.0f) return float(raw) * s.physical_max / s.logical_max;
  return float(raw);
}

TrackerSample parse_sample(const TrackerDevice& device, const uint8_t* report) {
  TrackerSample s;
  // Byte 0 is the report id; six little-endian 16-bit values fill bytes 1 to 12 and the counter is
  // byte 13, hence the 14-byte minimum. Bytes 34 12 give 0x1234, and FF FF gives -1 through the
  // signed cast.
  for (size_t k = 0; k < 6; ++k)
    s.raw[k] = static_cast<int16_t>(report[1 + 2 * k] | (report[2 + 2 * k] << 8));
  for (size_t k = 0; k < 3; ++k) {
    s.rotation[k] = scale_value(device.rotation, s.raw[k]);
    s.velocity[k] = scale_value(device.velocity, s.raw[3 + k]);
  }
  s.counter = report[13];
  return s;
}

std::pair<Scale, Scale> read_scales(const HidReportDescriptor& d) {
  const auto rot = scale_of(d, kRotationUsage);
  const auto vel = scale_of(d, kVelocityUsage);
  if (rot && vel) {
    // Both scales must pass or both defaults are used, never one of each. The factor 0.03125 is
    // 1/32, so a velocity maximum of 32 rad/s compares as exactly 1.
    const bool ok = rot->bits == 16 && rot->count == 3 && vel->bits == 16 && vel->count == 3 &&
                    near_factor(rot->physical_max, std::numbers::pi) && near_factor(vel->physical_max * 0.03125, 1.0);
    if (ok) {
      log_head("value caps: rotation " + scale_text(*rot) + ", velocity " + scale_text(*vel));
      return {*rot, *vel};
    }
    log_head("value caps out of spec range (rot " + scale_text(*rot) + ", vel " + scale_text(*vel) +
             "); using spec defaults");
  }
  log_head("value caps did not match the expected 3 x 16-bit layout; using spec defaults");
  return {default_rotation_scale(), default_velocity_scale()};
}

Result<TrackerDevice> scan_hid_for_tracker(const platform::HidLayer& hid, std::string* nothing_found) {
  auto nodes = hid.enumerate();
  if (!nodes) return make_error("cannot list HID devices: " + nodes.error_text());
  for (const auto& info : *nodes) {
    auto bytes = hid.report_descriptor(info);
    if (!bytes) continue;
    auto parsed = parse_report_descriptor(*bytes);
    if (!parsed) continue;  // a node we cannot understand is skipped
    const HidReportDescriptor& d = *parsed;
    const auto usage = sensor_usage(d);
    if (!usage) continue;
    log_head("sensor-page candidate: usage 0x" + hex2(*usage) + ", feature report " +
             std::to_string(d.feature_length) + " bytes, input report " + std::to_string(d.input_length) +
             " bytes (" + info.path + ")");
    if (*usage != kCustomSensorUsage) continue;

    auto device = hid.open(info.path);
    if (!device) {
      log_open_refused(info, device.error_text());
      continue;
    }
    bool identified = false;
    // A length of 1 leaves room for the report id alone, so there is no marker to ask for.
    if (d.feature_length > 1) {
      std::vector<uint8_t> buf(d.feature_length, 0);
      // The first byte tells get_feature which report to fetch.
      buf[0] = 2;
      auto got = (*device)->get_feature(buf);
      identified = got && d.feature_length >= kMarker.size() && has_marker(buf);
    }
    if (!identified) {
      log_head("candidate rejected: no #AndroidHeadTracker# marker in feature report 2 (len " +
               std::to_string(d.feature_length) + ")");
      (*device)->close();
      continue;
    }
    log_head("tracker identified");
    TrackerDevice t;
    std::tie(t.rotation, t.velocity) = read_scales(d);
    t.name = std::string(trim_whitespace(info.product_string));
    if (t.name.empty()) t.name = "Sony head tracker";
    t.path = info.path;
    // The handle stays open from here on; whoever takes the device must close it.
    t.handle = *device;
    t.descriptor = d;
    return t;
  }
  const std::string line =
      "enumerated " + std::to_string(nodes->size()) + " HID interfaces, no head tracker among them";
  if (nothing_found) {
    *nothing_found = line;
  } else {
    log_head(line);
  }
  return make_error("no Sony head tracker found");
}

}  // namespace ondara::head
