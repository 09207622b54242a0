/*
 * Brings up a private PipeWire sound server as four child processes in the order they depend on
 * each other: session bus, pipewire, WirePlumber, pipewire-pulse. Each child is recorded in the
 * PulseServer as soon as it has been spawned, so a start that fails midway leaves the earlier ones
 * where they can still be ended. The bus and the pipewire socket are waited for; the pulse
 * socket's path is only stored. Sinks can then be created by running pw-cli against the same
 * runtime folder.
 */
#include "support/pipewire_server.h"

#include <sys/wait.h>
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
  // The path is tested before the clock, so a socket that is already there counts even when the
  // deadline has passed.
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

Result<void> start_pipewire_processes(PulseServer& server, std::vector<std::string> env,
                                      int log_fd, std::chrono::milliseconds ready_within) {
  // Both waits below share this one deadline: of 10 s, a bus that takes 4 s leaves pipewire 6 s.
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
  // Replaces the path start_pulse_server set beforehand: this socket lies under XDG_RUNTIME_DIR,
  // not at the top of the server's folder.
  server.socket_path = server.dir + "/runtime/pulse/native";
  return {};
}

namespace {

// A JSON string: PipeWire's property values.
std::string json_string(std::string_view text) {
  // Escapes the quote and the backslash and copies other characters as they are: a"b becomes
  // "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

Result<void> create_pipewire_sink(const PulseServer& server, const std::string& name,
                                  const std::string& description, uint32_t rate) {
  // Without the inherited values pw-cli cannot reach the user's own PipeWire by mistake.
  auto env = environment_without({"XDG_RUNTIME_DIR", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"});
  env.push_back("XDG_RUNTIME_DIR=" + server.dir + "/runtime");
  // Lingering, the node outlives pw-cli's connection; it ends with the server.
  const std::string properties =
      "{ factory.name=support.null-audio-sink media.class=Audio/Sink object.linger=true "
      "audio.position=[FL FR] audio.rate=" + std::to_string(rate) + " node.name=" +
      json_string(name) + " node.description=" + json_string(description) + " }";
  auto pid = spawn_process({"pw-cli", "create-node", "adapter", properties}, env, -1, null_fd(),
                           null_fd());
  if (!pid) return pid.error();
  int status = 0;
  // Blocks until pw-cli ends; death by a signal counts as failure, like a nonzero exit code.
  if (waitpid(*pid, &status, 0) != *pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error{"pw-cli could not create the sink '" + name + "'"};
  }
  return {};
}

void stop_pipewire_helpers(PulseServer& server) {
  // Going backwards ends WirePlumber before pipewire and the bus last, so no helper loses what it
  // depends on while it shuts down.
  for (auto it = server.helpers.rbegin(); it != server.helpers.rend(); ++it) {
    end_process(*it, std::chrono::milliseconds(3000));
  }
  server.helpers.clear();
}

}  // namespace ondara::test
