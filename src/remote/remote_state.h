#pragma once
// The phone remote's managed state and the operations of its five commands.
// The server is running exactly while a port is recorded. One lock keeps
// starts, stops and token replacements from overlapping, so no listener is
// ever left behind without a handle to stop it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "platform/media_session/media_session_layer.h"
#include "remote/lan_hosts.h"
#include "remote/remote_shared.h"
#include "util/result.h"

namespace ondara {

namespace remote {
class RemoteIo;
}

inline constexpr uint16_t kRemoteDefaultPort = 47215;
inline constexpr size_t kRemoteStateLimit = 65536;

struct RemoteState {
  RemoteState();
  ~RemoteState();  // stops the server and cuts its connections

  // Tried in order by remote_start (tests use 0: any free port).
  std::vector<uint16_t> ports{47215, 47216, 47217, 47218};
  remote::HostSources hosts = remote::system_host_sources();
  const std::shared_ptr<remote::RemoteShared> shared = std::make_shared<remote::RemoteShared>();

  std::mutex start_stop;
  std::unique_ptr<remote::RemoteIo> io;  // made at the first start; under start_stop
};

// What the server needs of the program.
struct RemoteDeps {
  std::filesystem::path data_dir;  // holds "remote_token"
  std::shared_ptr<const AppHandle> app;
  std::shared_ptr<const platform::MediaSessionLayer> media;
};

// Each gives the command's JSON answer or its rejection text.
Result<std::string> remote_start(RemoteState& state, const RemoteDeps& deps);
Result<std::string> remote_stop(RemoteState& state);
Result<std::string> remote_info(RemoteState& state);
Result<std::string> remote_regenerate(RemoteState& state, const std::filesystem::path& data_dir);
Result<std::string> set_remote_state(RemoteState& state, std::string_view state_json);

}  // namespace ondara
