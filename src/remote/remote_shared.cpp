/*
 * Holds the token, state text, running listener and port that the remote's commands and connection
 * code pass between threads. Each getter copies its value out under a mutex and each setter
 * replaces it under the same one. The listener and its port sit behind two mutexes taken one after
 * the other, never nested, so there is no lock order to keep.
 */
#include "remote/remote_shared.h"

namespace ondara::remote {

std::optional<std::string> RemoteShared::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void RemoteShared::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

std::shared_ptr<const std::string> RemoteShared::state_text() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// `next` is built before the lock and declared ahead of it, so neither the allocation nor the
// release of the old text holds up readers.
void RemoteShared::set_state_text(std::string text) {
  auto next = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(state_mutex_);
  state_.swap(next);  // the old text is freed outside the lock
}

std::optional<uint16_t> RemoteShared::port() const {
  std::lock_guard lock(port_mutex_);
  return port_;
}

void RemoteShared::set_running(std::shared_ptr<RemoteListener> listener, uint16_t port) {
  {
    std::lock_guard lock(task_mutex_);
    listener_ = std::move(listener);
  }
  std::lock_guard lock(port_mutex_);
  port_ = port;
}

std::shared_ptr<RemoteListener> RemoteShared::take_listener() {
  std::shared_ptr<RemoteListener> out;
  {
    std::lock_guard lock(task_mutex_);
    out.swap(listener_);
  }
  std::lock_guard lock(port_mutex_);
  port_.reset();
  return out;
}

void RemoteShared::clear_if(const RemoteListener* listener) {
  // Declared outside the locked block so that, if this is the last reference, the listener is
  // destroyed after `task_mutex_` is released.
  std::shared_ptr<RemoteListener> ended;
  {
    std::lock_guard lock(task_mutex_);
    if (listener_.get() != listener) return;
    ended.swap(listener_);
  }
  std::lock_guard lock(port_mutex_);
  port_.reset();
}

}  // namespace ondara::remote
