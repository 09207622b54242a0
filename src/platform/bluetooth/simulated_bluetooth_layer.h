#pragma once
// An in-memory Bluetooth layer for tests: an adapter switch, the device list
// and a record of every HID profile cycle.
#include <memory>
#include <mutex>

#include "platform/bluetooth/bluetooth_layer.h"

namespace ondara::platform {

struct SimulatedBluetooth {
  std::mutex mutex;
  bool adapter = true;
  std::vector<BluetoothDevice> devices;
  std::vector<std::string> cycled;  // ids, in order
  bool cycle_fails = false;
};

BluetoothLayer make_simulated_bluetooth_layer(std::shared_ptr<SimulatedBluetooth> bt);

}  // namespace ondara::platform
