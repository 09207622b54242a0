#pragma once
// An in-memory HID layer for tests: devices with a descriptor, feature
// reports to answer, and input reports the test pushes; unplugging makes
// reads fail at once, as hidraw does.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/hid/hid_layer.h"

namespace ondara::platform {

struct SimulatedHidDevice {
  HidDeviceInfo info;
  std::vector<uint8_t> descriptor;
  std::map<uint8_t, std::vector<uint8_t>> features;  // answers to get_feature, by report id
  std::optional<std::string> open_error;             // set: open fails with this text
  bool fail_get_feature = false;

  void push_report(std::vector<uint8_t> report);
  void unplug();
  std::vector<std::vector<uint8_t>> sent_features();  // every set_feature, in order
  int open_count();

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::vector<uint8_t>> reports;
  std::vector<std::vector<uint8_t>> sent;
  bool unplugged = false;
  int opens = 0;
};

struct SimulatedHid {
  std::mutex mutex;
  std::vector<std::shared_ptr<SimulatedHidDevice>> devices;
  std::shared_ptr<SimulatedHidDevice> add(HidDeviceInfo info, std::vector<uint8_t> descriptor);
  void remove(const std::string& path);
};

HidLayer make_simulated_hid_layer(std::shared_ptr<SimulatedHid> hid);

}  // namespace ondara::platform
