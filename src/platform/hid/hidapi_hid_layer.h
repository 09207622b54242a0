#pragma once
// The HID layer over hidraw: hidapi lists and opens the nodes; report
// descriptors come from sysfs (any user may read them, so nothing is opened
// to look at a device). `sys_root` is "/sys" outside tests.
#include <filesystem>

#include "platform/hid/hid_layer.h"

namespace ondara::platform {

HidLayer make_hidapi_hid_layer(std::filesystem::path sys_root = "/sys");

}  // namespace ondara::platform
