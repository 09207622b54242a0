// The phone remote: /ping round trips on loopback from concurrent clients
// that each open, ask and close, and the cost of publishing a 64 KiB state.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "remote/remote_state.h"
#include "util/json/reader.h"
#include "util/paths.h"

namespace ondara {
namespace {

struct Server {
  RemoteState state;
  uint16_t port = 0;
  std::string request;
  std::filesystem::path dir;

  Server() {
    dir = make_private_temp_dir().value();
    // Port 0 lets the system pick a free port; the real one is read from the start's answer below.
    state.ports = {0};
    state.hosts.primary = [] { return std::optional<std::string>(); };
    state.hosts.adapters = [] { return std::vector<std::string>{}; };
    auto info = json_parse_value(remote_start(state, {dir, nullptr, nullptr}).value()).value();
    port = static_cast<uint16_t>(info.find("port")->unsigned_integer);
    // Built once and shared by all client threads, which only read it. The empty line at the end
    // closes the headers, and no body follows.
    request =
        "GET /ping HTTP/1.1\r\nAuthorization: Bearer " + info.find("token")->string + "\r\n\r\n";
  }
  ~Server() { std::filesystem::remove_all(dir); }
};

Server& server() {
  // Built by the first thread to get here while the others wait, then kept until the program
  // exits, when its directory is removed.
  static Server s;
  return s;
}

// One whole exchange; false when the answer is not a 200.
bool ping_once(const Server& s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nothing is sent unless the connection succeeded, and a partial send counts as a failure.
  // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would end the process.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::send(fd, s.request.data(), s.request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(s.request.size());
  ::shutdown(fd, SHUT_WR);
  char buffer[512];
  size_t total = 0;
  ssize_t n = 0;
  // Reads until the peer closes. The first 511 bytes are kept; after that each read gets only the
  // last byte, so at total = 600 the offset is 511 and the room 1. The room must never reach 0, or
  // recv would return 0 and end the loop early.
  while ((n = ::recv(fd, buffer + std::min(total, sizeof buffer - 1),
                     sizeof buffer - std::min(total, sizeof buffer - 1), 0)) > 0)
    total += static_cast<size_t>(n);
  ::close(fd);
  return ok && total > 12 && std::string_view(buffer, 12) == "HTTP/1.1 200";
}

void BM_RemotePingRoundTrips(benchmark::State& state) {
  const Server& s = server();
  int64_t failed = 0;
  for (auto _ : state)
    if (!ping_once(s)) ++failed;
  state.SetItemsProcessed(state.iterations());
  // Each thread counts its own failures, and the library adds them up.
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_RemotePingRoundTrips)->Threads(16)->UseRealTime();

void BM_SetRemoteState64KiB(benchmark::State& state) {
  std::string blob = "{";
  // Stops 64 bytes short because the last entry may overshoot: with a four-digit index it takes 33
  // characters, which leaves room for the closing brace.
  for (int i = 0; blob.size() < kRemoteStateLimit - 64; ++i)
    blob += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":[1.5,\"text\",true,null]";
  blob += "}";
  RemoteState remote;
  for (auto _ : state) benchmark::DoNotOptimize(set_remote_state(remote, blob).ok());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob.size()));
}
BENCHMARK(BM_SetRemoteState64KiB);

}  // namespace
}  // namespace ondara
