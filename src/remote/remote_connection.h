#pragma once
// One accepted client: read the head (5 s per read, 10 s in all), check the
// bearer token, route, read a /cmd body, answer once, then close after
// reading what the peer still sends for at most 2 s, so the answer is not
// lost to a reset. Lives on the I/O thread only.
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "remote/remote_http.h"
#include "remote/remote_server.h"

namespace ondara::remote {

class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
 public:
  RemoteConnection(asio::ip::tcp::socket socket, RemoteServices services,
                   std::shared_ptr<RemoteListener> listener);
  ~RemoteConnection();
  void start();
  // Closes the socket to make room for a newer client.
  void evict();
  bool counted_out = false;  // the listener stopped counting it

 private:
  using Clock = std::chrono::steady_clock;
  void read_head();
  void handle_head(size_t head_end);
  void read_body();
  void handle_cmd();
  void run_media(const std::string& action);
  void answer(std::string bytes);
  void linger();
  // Reads once with a deadline; `done` gets the byte count, 0 for an error,
  // a timeout or the peer's end.
  template <typename Done>
  void read_once(Clock::time_point deadline, Done done);
  void arm(Clock::time_point deadline);

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  unsigned timer_generation_ = 0;
  RemoteServices services_;
  std::shared_ptr<RemoteListener> listener_;
  Clock::time_point request_deadline_;
  std::array<char, kReadChunk> chunk_{};
  std::string received_;
  RemoteHead head_;
  std::string body_;
  std::string answer_;
  size_t lingered_ = 0;
  Clock::time_point linger_deadline_;
};

}  // namespace ondara::remote
