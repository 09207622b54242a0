#pragma once
// A fake BlueZ ("org.bluez") on a private bus: an adapter, devices with the
// Device1 properties the program reads, and DisconnectProfile /
// ConnectProfile calls recorded with their time. Tests change the state
// between calls under `mutex`.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_bus.h"

namespace ondara::test {

struct FakeBluezDevice {
  std::string address;  // "AA_BB_CC_DD_EE_FF": the object is /org/bluez/hci0/dev_<address>
  std::string name;
  bool connected = false;
  bool paired = false;
  bool trusted = false;
  std::string path() const { return "/org/bluez/hci0/dev_" + address; }
};

struct FakeBluezState {
  struct ProfileCall {
    std::string path;
    std::string method;  // "DisconnectProfile" or "ConnectProfile"
    std::string uuid;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex;
  bool adapter = true;
  std::vector<FakeBluezDevice> devices;
  std::string fail_method;  // a profile method answered with org.bluez.Error.Failed
  std::vector<ProfileCall> calls;
};

class FakeBluez {
 public:
  // `answer` false: owns the name and never answers.
  static Result<std::unique_ptr<FakeBluez>> start(const std::string& bus_address,
                                                  std::shared_ptr<FakeBluezState> state, bool answer = true);
  FakeBluezState& state() { return *state_; }

 private:
  FakeBluez() = default;
  std::shared_ptr<FakeBluezState> state_;
  std::unique_ptr<ServedBus> served_;
};

}  // namespace ondara::test
