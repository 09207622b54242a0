#pragma once
// A head-tracker collection for tests: its report descriptor (feature
// reports 1 and 2, input report 3 as the tracker protocol lays them out),
// the identification report and input reports built from angles.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid/hid_layer.h"

namespace ondara::test {

// `rotation_bits` 16 is the protocol's layout; 8 makes a device whose value
// fields are out of range.
std::vector<uint8_t> tracker_descriptor(int rotation_bits = 16);

// Feature report 2 carrying the marker at `offset` (41 bytes in all).
std::vector<uint8_t> identification_report(size_t offset = 1);

// Input report 3: rotation vector (radians) and angular velocity (rad/s) as
// the fixture's scales encode them, and the reset counter.
std::vector<uint8_t> tracker_report(float rx, float ry, float rz, float wx = 0, float wy = 0, float wz = 0,
                                    uint8_t counter = 0);

platform::HidDeviceInfo tracker_info(std::string path = "/dev/hidraw7", std::string product = "WH-1000XM5");

}  // namespace ondara::test
