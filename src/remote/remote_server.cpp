#include "remote/remote_server.h"

#include <asio/post.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <future>

#include "remote/remote_connection.h"
#include "util/threads.h"

namespace ondara::remote {

RemoteIo::RemoteIo() {
  guard_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    set_thread_name("ondara-remote");
    io_.run();
  });
}

RemoteIo::~RemoteIo() {
  guard_.reset();
  io_.stop();
  thread_.join();
  media_pool_.join();
  // Handlers still queued (and the connections they hold) go with io_.
}

RemoteListener::RemoteListener(RemoteServices services)
    : services_(std::move(services)),
      acceptor_(services_.io->io()),
      retry_timer_(services_.io->io()) {}

Result<std::shared_ptr<RemoteListener>> RemoteListener::open(RemoteServices services,
                                                             uint16_t port) {
  std::shared_ptr<RemoteListener> l(new RemoteListener(std::move(services)));
  asio::error_code ec;
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::any(), port);
  l->acceptor_.open(any.protocol(), ec);
  if (!ec) l->acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l->acceptor_.bind(any, ec);
  if (!ec) l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) l->port_ = l->acceptor_.local_endpoint(ec).port();
  if (ec) return make_error(ec.message());
  // A connection is handed over once its first bytes have arrived (or after
  // about a second without): a client's head is there when its place is
  // given, so it is read before a burst of newcomers can displace it, and
  // silent connections take no place at all meanwhile.
  const int defer_seconds = 1;
  (void)::setsockopt(l->acceptor_.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
                     sizeof defer_seconds);
  return l;
}

void RemoteListener::start() {
  asio::post(services_.io->io(), [self = shared_from_this()] { self->accept_next(); });
}

void RemoteListener::stop() {
  std::promise<void> closed;
  asio::post(services_.io->io(), [self = shared_from_this(), &closed] {
    asio::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_timer_.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
}

void RemoteListener::accept_next() {
  acceptor_.async_accept(
      [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!ec) {
          self->admit(std::move(socket));
          return self->accept_next();
        }
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
        // Running out of descriptors or memory passes; wait a moment and go on.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
          self->retry_timer_.expires_after(std::chrono::milliseconds(100));
          self->retry_timer_.async_wait([self](const asio::error_code& e) {
            if (!e && self->acceptor_.is_open()) self->accept_next();
          });
          return;
        }
        // Any other error ends the server: it no longer counts as running.
        asio::error_code ignored;
        self->acceptor_.close(ignored);
        self->services_.shared->clear_if(self.get());
      });
}

namespace {

// Drops `c` and every expired entry from `list`.
void forget(std::list<std::weak_ptr<RemoteConnection>>& list, const RemoteConnection* c) {
  list.remove_if([c](const std::weak_ptr<RemoteConnection>& w) {
    auto p = w.lock();
    return !p || p.get() == c;
  });
}

// Closes the oldest live connection of `list` and drops it from the list;
// false when there is none.
bool close_oldest(std::list<std::weak_ptr<RemoteConnection>>& list) {
  while (!list.empty()) {
    auto c = list.front().lock();
    list.pop_front();
    if (!c) continue;
    c->evict();
    return true;
  }
  return false;
}

}  // namespace

void RemoteListener::admit(asio::ip::tcp::socket socket) {
  if (open_ >= kMaxConnections) {
    // Full: make room by closing the connection that has held its place
    // longest without a valid token; when every place is a token holder's,
    // the newcomer is closed.
    for (auto it = tokenless_.begin(); it != tokenless_.end();) {
      auto c = it->lock();
      it = tokenless_.erase(it);
      if (!c || c->counted_out) continue;
      c->counted_out = true;
      --open_;
      c->evict();
      break;
    }
    if (open_ >= kMaxConnections) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
  }
  auto c = std::make_shared<RemoteConnection>(std::move(socket), services_, shared_from_this());
  ++open_;
  tokenless_.push_back(c);
  c->start();
}

void RemoteListener::token_accepted(RemoteConnection* c) { forget(tokenless_, c); }

void RemoteListener::answered(RemoteConnection* c) {
  forget(tokenless_, c);
  if (!c->counted_out) {
    c->counted_out = true;
    --open_;
  }
  lingering_.push_back(c->weak_from_this());
  if (lingering_.size() > kMaxLingering) close_oldest(lingering_);
}

void RemoteListener::connection_ended(RemoteConnection* c) {
  if (!c->counted_out) --open_;
  // Called from the connection's destructor: its weak pointer has expired.
  forget(tokenless_, c);
  forget(lingering_, c);
}

}  // namespace ondara::remote
