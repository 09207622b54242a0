#pragma once
// The PipeWire kind of private test server: a session bus, pipewire,
// WirePlumber and pipewire-pulse, all in the server's own folders, with no
// systemd. Clients speak the PulseAudio protocol to pipewire-pulse, so every
// helper of pulse_server.h works on it.
#include <chrono>
#include <string>
#include <vector>

#include "support/pulse_server.h"

namespace ondara::test {

// Starts the processes with `env` (the server's private HOME and XDG
// folders); sets server.pid to pipewire-pulse, server.helpers to the rest and
// server.socket_path to pipewire-pulse's socket. The caller waits for the
// socket to answer.
Result<void> start_pipewire_processes(PulseServer& server, std::vector<std::string> env,
                                      int log_fd, std::chrono::milliseconds ready_within);
// A stereo null sink made through PipeWire itself, not a pulse module: for a
// description pipewire-pulse's module arguments cannot carry (it keeps the
// backslash of an escaped quote, so no value can hold both kinds of quote).
// It has no module index and ends with the server.
Result<void> create_pipewire_sink(const PulseServer& server, const std::string& name,
                                  const std::string& description, uint32_t rate);
// Ends the helpers, newest first.
void stop_pipewire_helpers(PulseServer& server);

}  // namespace ondara::test
