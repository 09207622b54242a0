#pragma once
// The Bluetooth layer over BlueZ on the system bus. Each call opens its own
// bus connection (sd-bus objects belong to one thread) and gives every method
// call 500 ms.
#include <string>

#include "platform/bluetooth/bluetooth_layer.h"

namespace ondara::platform {

struct BluezOptions {
  std::string bus_address;  // empty: the system bus
};

BluetoothLayer make_bluez_layer(BluezOptions options = {});

}  // namespace ondara::platform
