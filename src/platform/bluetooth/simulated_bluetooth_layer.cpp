/*
 * Builds closures over one shared SimulatedBluetooth; each keeps the state alive through its own
 * shared_ptr and holds the mutex while it runs, so a test changing fields during calls must lock
 * it too.
 */
#include "platform/bluetooth/simulated_bluetooth_layer.h"

namespace ondara::platform {

BluetoothLayer make_simulated_bluetooth_layer(std::shared_ptr<SimulatedBluetooth> bt) {
  BluetoothLayer layer;
  layer.has_adapter = [bt] {
    std::lock_guard lock(bt->mutex);
    return bt->adapter;
  };
  layer.devices = [bt]() -> Result<std::vector<BluetoothDevice>> {
    std::lock_guard lock(bt->mutex);
    return bt->devices;
  };
  layer.cycle_hid_profile = [bt](const std::string& id) -> Result<void> {
    std::lock_guard lock(bt->mutex);
    // Recorded before the failure check, so failed cycles are listed as well.
    bt->cycled.push_back(id);
    if (bt->cycle_fails) return make_error("org.bluez.Error.Failed");
    return {};
  };
  return layer;
}

// Listing succeeds with no devices, while cycling fails.
BluetoothLayer no_bluetooth_layer() {
  BluetoothLayer layer;
  layer.has_adapter = [] { return false; };
  layer.devices = []() -> Result<std::vector<BluetoothDevice>> { return std::vector<BluetoothDevice>{}; };
  layer.cycle_hid_profile = [](const std::string&) -> Result<void> { return make_error("no Bluetooth adapter"); };
  return layer;
}

}  // namespace ondara::platform
