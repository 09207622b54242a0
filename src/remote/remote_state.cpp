/*
 * Starts and stops the phone remote's server, replaces its token and publishes the state it
 * serves. Start, stop and token replacement run under `start_stop`, while reading the info and
 * publishing state rely on the locks inside `shared`. The I/O thread is made at the first start
 * and outlives a stop, so a later start reuses it.
 */
#include "remote/remote_state.h"

#include "remote/remote_server.h"
#include "remote/remote_token.h"
#include "util/json/reader.h"
#include "util/json/writer.h"

namespace ondara {

RemoteState::RemoteState() = default;

RemoteState::~RemoteState() {
  std::lock_guard lock(start_stop);
  // The listener must stop while `io` still runs, because `stop()` waits for a handler on that
  // thread; resetting `io` first would leave it waiting on a dead loop.
  if (auto listener = shared->take_listener()) listener->stop();
  io.reset();
}

namespace {

std::string info(RemoteState& state, uint16_t port, const std::string& token) {
  return remote::write_remote_info(remote::lan_host_list(state.hosts), port, token);
}

}  // namespace

Result<std::string> remote_start(RemoteState& state, const RemoteDeps& deps) {
  std::lock_guard lock(state.start_stop);
  auto path = remote::remote_token_path(deps.data_dir);
  if (!path) return path.error();
  auto token = remote::load_or_create_remote_token(*path);
  if (!token) return token.error();
  // Done even when the server already runs, so a token edited in the file takes effect on the next
  // start command.
  state.shared->set_token(*token);
  if (auto port = state.shared->port()) return info(state, *port, *token);

  if (!state.io) state.io = std::make_unique<remote::RemoteIo>();
  const remote::RemoteServices services{state.io.get(), state.shared, deps.app, deps.media};
  // The first port that opens wins: with 47215 taken, 47216 is tried. The listener's own port is
  // reported, since an entry of 0 lets the system choose.
  for (uint16_t port : state.ports) {
    auto listener = remote::RemoteListener::open(services, port);
    if (!listener) continue;
    (*listener)->start();
    state.shared->set_running(*listener, (*listener)->port());
    return info(state, (*listener)->port(), *token);
  }
  return make_error("no free port for the remote server");
}

Result<std::string> remote_stop(RemoteState& state) {
  std::lock_guard lock(state.start_stop);
  if (auto listener = state.shared->take_listener()) listener->stop();
  return std::string("null");
}

Result<std::string> remote_info(RemoteState& state) {
  const auto port = state.shared->port();
  const auto token = state.shared->token();
  // The token stays set after a stop, so it is the missing port that makes a stopped server answer
  // "null".
  if (!port || !token) return std::string("null");
  return info(state, *port, *token);
}

Result<std::string> remote_regenerate(RemoteState& state, const std::filesystem::path& data_dir) {
  std::lock_guard lock(state.start_stop);
  auto token = remote::generate_remote_token();
  if (!token) return token.error();
  auto path = remote::remote_token_path(data_dir);
  if (!path) return path.error();
  if (auto written = remote::write_remote_token(*path, *token); !written) return written.error();
  // Reached only once the file is written; a failed write leaves the old token in force both on
  // disk and in memory.
  state.shared->set_token(*token);
  return info(state, state.shared->port().value_or(kRemoteDefaultPort), *token);
}

Result<std::string> set_remote_state(RemoteState& state, std::string_view state_json) {
  if (state_json.size() > kRemoteStateLimit) return make_error("remote state blob too large");
  auto value = json_parse_value(state_json);
  if (!value) return value.error();
  JsonOut out;
  out.value(*value);
  state.shared->set_state_text(std::move(out.text));
  return std::string("null");
}

}  // namespace ondara
