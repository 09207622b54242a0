#include "support/pipewire_server.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/child_process.h"

namespace ondara::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Waits until `path` exists or `process` exited; false at the deadline.
bool wait_for_path(const std::string& path, Clock::time_point deadline) {
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

Result<void> start_pipewire_processes(PulseServer& server, std::vector<std::string> env,
                                      int log_fd, std::chrono::milliseconds ready_within) {
  const auto deadline = Clock::now() + ready_within;
  // WirePlumber will not run without a session bus: a private one.
  const std::string bus = server.dir + "/bus";
  auto dbus = spawn_process({"dbus-daemon", "--session", "--address=unix:path=" + bus, "--nofork",
                             "--nopidfile", "--nosyslog"},
                            env, -1, log_fd, log_fd);
  if (!dbus) return dbus.error();
  server.helpers.push_back(*dbus);
  if (!wait_for_path(bus, deadline)) return Error{"the session bus did not start"};
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);

  auto pipewire = spawn_process({"pipewire"}, env, -1, log_fd, log_fd);
  if (!pipewire) return pipewire.error();
  server.helpers.push_back(*pipewire);
  if (!wait_for_path(server.dir + "/runtime/pipewire-0", deadline)) {
    return Error{"pipewire did not start"};
  }
  auto session = spawn_process({"wireplumber"}, env, -1, log_fd, log_fd);
  if (!session) return session.error();
  server.helpers.push_back(*session);

  auto pulse = spawn_process({"pipewire-pulse"}, env, -1, log_fd, log_fd);
  if (!pulse) return pulse.error();
  server.pid = *pulse;
  server.socket_path = server.dir + "/runtime/pulse/native";
  return {};
}

void stop_pipewire_helpers(PulseServer& server) {
  for (auto it = server.helpers.rbegin(); it != server.helpers.rend(); ++it) {
    end_process(*it, std::chrono::milliseconds(3000));
  }
  server.helpers.clear();
}

}  // namespace ondara::test
