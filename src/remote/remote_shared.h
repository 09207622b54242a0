#pragma once
// What the remote's commands and its connections share: the token, the
// published state and the running listener with its port, each behind its
// own mutex and held only to copy a value in or out.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ondara::remote {

class RemoteListener;

class RemoteShared {
 public:
  std::optional<std::string> token() const;
  void set_token(std::string token);

  // The published state as compact JSON ("null" until set).
  std::shared_ptr<const std::string> state_text() const;
  void set_state_text(std::string text);

  std::optional<uint16_t> port() const;
  // Records a running listener and its port together.
  void set_running(std::shared_ptr<RemoteListener> listener, uint16_t port);
  // Clears both and gives the listener that was there.
  std::shared_ptr<RemoteListener> take_listener();
  // Clears both only while `listener` is the one recorded (its accept loop
  // ended by itself).
  void clear_if(const RemoteListener* listener);

 private:
  mutable std::mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<const std::string> state_ = std::make_shared<const std::string>("null");
  mutable std::mutex port_mutex_;
  std::optional<uint16_t> port_;
  std::mutex task_mutex_;
  std::shared_ptr<RemoteListener> listener_;
};

}  // namespace ondara::remote
