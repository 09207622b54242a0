#pragma once
// A private D-Bus daemon for tests, and a fake MPRIS media player served on
// it from a thread of its own.
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace ondara::test {

// `dbus-daemon --session` on a socket in a private folder; ready when made
// (the daemon prints its address once it listens), stopped when destroyed.
class PrivateBus {
 public:
  static Result<std::unique_ptr<PrivateBus>> start();
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  PrivateBus() = default;
  pid_t pid_ = -1;
  std::string address_;
  std::string dir_;
};

// A connection to a private bus that owns `name` and answers on a thread of
// its own until destroyed. `add_objects` registers what it serves (sd-bus
// vtables) before the name is taken; `answer` false: takes the name and never
// answers.
class ServedBus {
 public:
  static Result<std::unique_ptr<ServedBus>> start(const std::string& bus_address, const std::string& name,
                                                  const std::function<int(sd_bus*)>& add_objects,
                                                  bool answer = true);
  ~ServedBus();

 private:
  ServedBus() = default;
  std::thread thread_;
  int stop_fd_ = -1;
};

// What a fake player publishes; tests change it between calls under `mutex`.
struct FakePlayerState {
  std::mutex mutex;
  std::string status = "Paused";
  std::string title;
  std::vector<std::string> artists;
  bool artist_as_string = false;  // send xesam:artist as one string
  std::string album;
  int64_t length_usec = 0;  // 0: not sent
  std::string art_url;
  std::string desktop_entry;  // empty: the property is absent
  std::string fail_method;    // "Next" etc.: answers with an error
  std::string silent_method;  // "Previous" etc.: never answers
  std::atomic<int> play_pauses{0};
  std::atomic<int> nexts{0};
  std::atomic<int> previouses{0};
};

// Owns org.mpris.MediaPlayer2.<suffix> on the bus and answers for `state`
// until destroyed. `answer` false: takes the name and never answers.
class FakePlayer {
 public:
  static Result<std::unique_ptr<FakePlayer>> start(const std::string& bus_address,
                                                   const std::string& suffix,
                                                   std::shared_ptr<FakePlayerState> state,
                                                   bool answer = true);
  ~FakePlayer() = default;
  FakePlayerState& state() { return *state_; }

 private:
  FakePlayer() = default;
  std::shared_ptr<FakePlayerState> state_;
  std::unique_ptr<ServedBus> served_;
};

}  // namespace ondara::test
