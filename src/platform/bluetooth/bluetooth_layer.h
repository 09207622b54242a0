#pragma once
// The Bluetooth layer: the devices the system's Bluetooth service knows, and
// power-cycling a device's HID profile. A plain struct of closures with two
// makers: BlueZ on the system bus (bluez_layer.h) and an in-memory
// simulation (simulated_bluetooth_layer.h). Every closure is safe from any
// thread; each bus call has a short time limit.
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::platform {

struct BluetoothDevice {
  std::string id;    // the service's identity (a BlueZ object path)
  std::string name;  // may be empty
  bool connected = false;
  bool remembered = false;  // paired or trusted
};

struct BluetoothLayer {
  // Whether the system has a Bluetooth adapter at all.
  std::function<bool()> has_adapter;
  // Every device the service knows; fails when the service cannot be asked.
  std::function<Result<std::vector<BluetoothDevice>>()> devices;
  // Disconnects the device's HID profile, waits, and connects it again.
  std::function<Result<void>(const std::string& id)> cycle_hid_profile;
};

// A layer with no adapter, for machines and tests without Bluetooth.
BluetoothLayer no_bluetooth_layer();

}  // namespace ondara::platform
