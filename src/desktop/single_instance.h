#pragma once
// One running instance per user: the first launch holds a lock file in the
// runtime folder and listens on a socket beside it; a later launch finds the
// lock taken and sends its arguments and working folder over the socket, so
// the first instance can bring its window forward.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace ondara {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string working_dir;
};

// Held by the running instance; its listener thread calls `on_message` for
// each later launch. Dropping it stops the listener and releases the lock.
struct PrimaryInstance {
  int lock_fd = -1;
  int listen_fd = -1;
  int wake_fd = -1;
  std::filesystem::path socket_path;
  std::thread listener;
  ~PrimaryInstance();
};

// nullptr (no error) when another instance already holds the lock.
Result<std::unique_ptr<PrimaryInstance>> become_primary_instance(
    const std::filesystem::path& runtime_dir,
    std::function<void(const InstanceMessage&)> on_message);

// Tells the running instance about this launch and waits until it has taken
// the message, at most `timeout`.
Result<void> hand_over_to_primary(const std::filesystem::path& runtime_dir,
                                  const InstanceMessage& message,
                                  std::chrono::milliseconds timeout);

}  // namespace ondara
