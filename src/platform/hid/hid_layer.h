#pragma once
// The HID layer: the system's HID collections as the head tracker sees them.
// A plain struct of closures with two makers: hidraw through hidapi
// (hidapi_hid_layer.h) and an in-memory simulation that tests drive
// (simulated_hid_layer.h). Enumeration opens nothing; only candidates are
// opened. A device handle is used by one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::platform {

struct HidDeviceInfo {
  std::string path;            // what `open` takes ("/dev/hidraw3")
  std::string hid_name;        // the HID device's name ("0005:054C:0E80.0001"); may be empty
  uint16_t bus = 0;            // 0x0005 Bluetooth, 0x0003 USB
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string product_string;  // UTF-8; empty when the device gives none
};

// Report descriptors and reports are bounded: anything longer is refused or
// cut, so a broken device cannot make us allocate without limit.
inline constexpr size_t kMaxReportDescriptorBytes = 4096;
inline constexpr size_t kMaxReportBytes = 1024;

struct HidDevice {
  // Reads feature report `buffer[0]` into `buffer` (its size is the length
  // asked for); answers the bytes read.
  std::function<Result<size_t>(std::vector<uint8_t>& buffer)> get_feature;
  std::function<Result<void>(const std::vector<uint8_t>& buffer)> set_feature;
  // Waits up to `timeout_ms` for one input report. Answers its length, 0 when
  // none came in time, an error when the device is gone or the read failed.
  std::function<Result<size_t>(uint8_t* data, size_t capacity, int timeout_ms)> read;
  // Closes the handle; later calls fail. Also done when the last copy goes.
  std::function<void()> close;
};
using HidDevicePtr = std::shared_ptr<HidDevice>;

struct HidLayer {
  // Every HID collection node, once each (deduplicated by path).
  std::function<Result<std::vector<HidDeviceInfo>>()> enumerate;
  // The raw report descriptor of a node (at most kMaxReportDescriptorBytes).
  std::function<Result<std::vector<uint8_t>>(const HidDeviceInfo& info)> report_descriptor;
  // Opens a node for reading and writing reports; fails with the system's text.
  std::function<Result<HidDevicePtr>(const std::string& path)> open;
};

}  // namespace ondara::platform
