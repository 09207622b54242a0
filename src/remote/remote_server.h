#pragma once
// The remote's HTTP server on standalone Asio: one I/O thread for every
// socket (RemoteIo), a listener per running server (RemoteListener) and one
// connection object per accepted client. Each connection carries one request
// and one answer; see README.md for the limits.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "commands/app_handle.h"
#include "platform/media_session/media_session_layer.h"
#include "remote/remote_shared.h"
#include "util/result.h"

namespace ondara::remote {

// Places for connections before their answer; an answered connection leaves
// its place and waits among at most kMaxLingering for the peer to close.
inline constexpr size_t kMaxConnections = 32;
inline constexpr size_t kMaxLingering = 64;
inline constexpr std::chrono::seconds kReadTimeout{5};
inline constexpr std::chrono::seconds kRequestDeadline{10};
// The answer's write, and reading what the peer still sends before closing.
inline constexpr std::chrono::seconds kWriteTimeout{5};
inline constexpr std::chrono::seconds kLingerTimeout{2};
// A media call's answer is waited for this long at most.
inline constexpr std::chrono::seconds kMediaTimeout{5};
inline constexpr int kMaxPendingMedia = 4;

// The I/O thread ("ondara-remote") and a small pool for media calls, which
// block. Destroying it cuts every connection and joins both.
class RemoteIo {
 public:
  RemoteIo();
  ~RemoteIo();
  asio::io_context& io() { return io_; }
  asio::thread_pool& media_pool() { return media_pool_; }
  std::atomic<int>& pending_media() { return pending_media_; }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool media_pool_{2};
  std::atomic<int> pending_media_{0};
  std::thread thread_;
};

// What every connection of a listener needs.
struct RemoteServices {
  RemoteIo* io = nullptr;
  std::shared_ptr<RemoteShared> shared;
  std::shared_ptr<const AppHandle> app;                      // emits "remote-cmd"
  std::shared_ptr<const platform::MediaSessionLayer> media;  // may be empty
};

class RemoteConnection;

class RemoteListener : public std::enable_shared_from_this<RemoteListener> {
 public:
  // Binds 0.0.0.0:`port` (0: any free port). The error text when it cannot.
  static Result<std::shared_ptr<RemoteListener>> open(RemoteServices services, uint16_t port);
  uint16_t port() const { return port_; }
  // Starts the accept loop on the I/O thread.
  void start();
  // Closes the listening socket and waits until it is closed. Connections
  // already accepted finish their own request. Never call on the I/O thread.
  void stop();

  // Called by connections on the I/O thread.
  void connection_ended(RemoteConnection* c);
  // The request carried the valid token: the connection can no longer be
  // displaced by a newcomer.
  void token_accepted(RemoteConnection* c);
  // The answer is going out: the connection gives up its place.
  void answered(RemoteConnection* c);

 private:
  explicit RemoteListener(RemoteServices services);
  void accept_next();
  void admit(asio::ip::tcp::socket socket);

  RemoteServices services_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  asio::steady_timer retry_timer_;
  // Touched only on the I/O thread, oldest first: the connections holding a
  // place without a valid token (still reading their head), and the answered
  // ones waiting for their peer to close. `open_` counts the places held.
  std::list<std::weak_ptr<RemoteConnection>> tokenless_;
  std::list<std::weak_ptr<RemoteConnection>> lingering_;
  size_t open_ = 0;
};

}  // namespace ondara::remote
