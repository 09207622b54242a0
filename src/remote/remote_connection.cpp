/*
 * Serves one accepted client as a chain of asynchronous steps: head, token, route, body for a
 * command, one answer, then a draining read. The socket and timer handlers hold a shared pointer
 * to the connection, so it lives while a step is waiting and tells the listener when it is
 * destroyed. One timer bounds whichever step is under way, and a generation number separates a
 * current expiry from a stale one.
 */
#include "remote/remote_connection.h"

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "remote/lan_hosts.h"
#include "util/json/reader.h"
#include "util/json/value.h"
#include "util/json/writer.h"

namespace ondara::remote {

namespace {

// What is read and dropped after the answer before the socket closes.
constexpr size_t kLingerLimit = 65536;

std::string ping_body() {
  JsonOut out;
  out.begin_object();
  out.key("app");
  out.string("ondara");
  out.key("name");
  out.string(remote_host_name());
  out.key("ok");
  out.boolean(true);
  out.end_object();
  return std::move(out.text);
}

}  // namespace

RemoteConnection::RemoteConnection(asio::ip::tcp::socket socket, RemoteServices services,
                                   std::shared_ptr<RemoteListener> listener)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      services_(std::move(services)),
      listener_(std::move(listener)) {
  received_.reserve(kReadChunk);
}

RemoteConnection::~RemoteConnection() { listener_->connection_ended(this); }

void RemoteConnection::start() {
  // Set once, so the limit per read cannot stretch the whole request.
  request_deadline_ = Clock::now() + kRequestDeadline;
  read_head();
}

void RemoteConnection::evict() {
  asio::error_code ignored;
  // Closing makes a pending read or write finish with an error, and the chain then runs out by
  // itself.
  socket_.close(ignored);
}

void RemoteConnection::arm(Clock::time_point deadline) {
  // Cancelling a timer cannot recall a handler that is already queued with success. If a read
  // armed as generation 4 finishes just then, the number moves to 5 and the late handler sees the
  // mismatch and does nothing.
  const unsigned generation = ++timer_generation_;
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& ec) {
    if (ec || generation != self->timer_generation_) return;
    // The pending operation ends with an error; its handler decides.
    asio::error_code ignored;
    // Cancel, not close: after a timeout in the body the socket is still needed for the answer.
    self->socket_.cancel(ignored);
  });
}

// The handler holds the connection while `done` runs, which is why callers may capture a plain
// `this`.
template <typename Done>
void RemoteConnection::read_once(Clock::time_point deadline, Done done) {
  arm(deadline);
  chunk_.fill(0);
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this(), done = std::move(done)](
                                                    const asio::error_code& ec, size_t n) mutable {
    // Retired before `done` runs, because `done` may arm the timer for the next step.
    ++self->timer_generation_;
    self->timer_.cancel();
    done(ec ? size_t{0} : n);
  });
}

void RemoteConnection::read_head() {
  // The earlier limit wins: with 5 s per read and 10 s in all, a read begun at 8 s gets 2 s.
  const auto deadline = std::min(Clock::now() + kReadTimeout, request_deadline_);
  read_once(deadline, [this](size_t n) {
    if (n == 0) return;  // silent, failed or closed: no answer
    received_.append(chunk_.data(), n);
    // Looked for before the size check, so a finished head is handled even when body bytes behind
    // it push the buffer past the limit.
    if (auto end = find_head_end(received_)) return handle_head(*end);
    if (received_.size() > kHeadLimit) return answer(head_too_large_response());
    read_head();
  });
}

void RemoteConnection::handle_head(size_t head_end) {
  head_ = parse_remote_head(std::string_view(received_).substr(0, head_end));
  // Checked before routing, so a client without the token gets 401 for unknown paths as well.
  if (!bearer_matches(head_.authorization, services_.shared->token()))
    return answer(bad_token_response());
  listener_->token_accepted(this);
  switch (route_of(head_.method, head_.path)) {
    case RemoteRoute::ping:
      return answer(ok_response(ping_body()));
    case RemoteRoute::state: {
      const auto state = services_.shared->state_text();
      // The state is pasted in unescaped and so has to be JSON text already.
      return answer(ok_response(R"({"ok":true,"state":)" + *state + "}"));
    }
    case RemoteRoute::cmd:
      // Refused on the declared length, before more of the body is read.
      if (head_.content_length > kBodyLimit) return answer(body_too_large_response());
      // Reads do not stop at the head's end: with 150 bytes received and a head of 120, the body
      // starts with the other 30.
      body_ = received_.substr(head_end);
      received_.clear();
      return read_body();
    case RemoteRoute::not_found:
      return answer(not_found_response());
  }
}

void RemoteConnection::read_body() {
  if (body_.size() >= head_.content_length) return handle_cmd();
  const auto deadline = std::min(Clock::now() + kReadTimeout, request_deadline_);
  read_once(deadline, [this](size_t n) {
    // A timeout or early end is no error here; the JSON parser judges what came.
    if (n == 0) return handle_cmd();  // what arrived is the body
    body_.append(chunk_.data(), n);
    read_body();
  });
}

void RemoteConnection::handle_cmd() {
  auto parsed = json_parse_value(body_);
  if (!parsed) return answer(bad_json_response());
  const JsonValue& value = *parsed;
  if (value.kind == JsonValue::Kind::object) {
    const JsonValue* action = value.find("action");
    if (action && action->kind == JsonValue::Kind::string &&
        (action->string == "play_pause" || action->string == "next" || action->string == "prev"))
      return run_media(action->string);
  }
  // Everything but the three media actions goes to the app, written anew from the parsed value.
  // The client gets ok even without an app to take it.
  if (services_.app && services_.app->emit) {
    JsonOut out;
    out.value(value);
    (void)services_.app->emit("remote-cmd", out.text);
  }
  answer(ok_response(R"({"ok":true})"));
}

void RemoteConnection::run_media(const std::string& action) {
  const auto ok = [self = shared_from_this()] { self->answer(ok_response(R"({"ok":true})")); };
  auto media = services_.media;
  std::atomic<int>& pending = services_.io->pending_media();
  // Without a media session, or with too many calls already waiting on a
  // slow one, the command is dropped; the answer is the same.
  if (!media || pending.fetch_add(1) >= kMaxPendingMedia) {
    // A null media ends the condition before the counter is raised, so only a real add is undone.
    if (media) pending.fetch_sub(1);
    return ok();
  }
  // The answer goes out when the call returns or its time is up, whichever
  // is first; the pool task holds only a weak reference, so a connection is
  // always destroyed on the I/O thread.
  auto answered = std::make_shared<bool>(false);
  // Copied into both the timer handler and the pool task, so the flag is shared. Both copies run
  // on the I/O thread, which is why a plain bool will do.
  const auto once = [weak = weak_from_this(), answered] {
    auto self = weak.lock();
    if (!self || *answered) return;
    *answered = true;
    self->answer(ok_response(R"({"ok":true})"));
  };
  const unsigned generation = ++timer_generation_;
  timer_.expires_after(kMediaTimeout);
  timer_.async_wait([self = shared_from_this(), generation, once](const asio::error_code& ec) {
    if (!ec && generation == self->timer_generation_) once();
  });
  // The counter and the I/O context are captured by reference and have to outlive the task.
  asio::post(services_.io->media_pool(), [media, action, once, &pending, &io = services_.io->io()] {
    Result<void> r = action == "play_pause" ? media->play_pause()
                     : action == "next"     ? media->next()
                                            : media->previous();
    (void)r;  // a missing or refusing player still answers ok
    // Lowered when the call really returns, not at the timeout, so a stuck player keeps counting
    // towards the limit.
    pending.fetch_sub(1);
    asio::post(io, once);
  });
}

void RemoteConnection::answer(std::string bytes) {
  listener_->answered(this);
  // Kept in a member because async_write reads the buffer until it completes.
  answer_ = std::move(bytes);
  arm(Clock::now() + kWriteTimeout);
  asio::async_write(socket_, asio::buffer(answer_),
                    [self = shared_from_this()](const asio::error_code&, size_t) {
                      ++self->timer_generation_;
                      self->timer_.cancel();
                      asio::error_code ignored;
                      // Ends only the sending side, so the peer sees the end of the answer while
                      // its own bytes can still be drained.
                      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                      self->linger_deadline_ = Clock::now() + kLingerTimeout;
                      self->linger();
                    });
}

void RemoteConnection::linger() {
  if (!socket_.is_open() || lingered_ >= kLingerLimit) return;
  // One deadline for all of it: a peer that keeps sending does not keep
  // the connection.
  read_once(linger_deadline_, [this](size_t n) {
    lingered_ += n;
    // When nothing more is read no handler is left, and releasing the last reference closes the
    // socket.
    if (n > 0) linger();
  });
}

}  // namespace ondara::remote
