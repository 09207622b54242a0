#pragma once
// A short-lived PulseAudio connection driven on the caller's thread (no main
// loop thread), for queries and server commands. Every wait is bounded by the
// deadline fixed when the connection is made.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/pulse_device_layer.h"
#include "util/result.h"

namespace ondara::platform::pulse {

struct Control {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds timeout{0};

  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control();
};

// Connects and waits until the context is ready.
Result<std::unique_ptr<Control>> connect_control(const PulseLayerOptions& options);

// Runs the loop until `done` holds; fails on timeout or a lost connection.
Result<void> run_until(Control& control, const std::function<bool()>& done);

// Runs the loop until `done` holds (true) or `within` passes (false); fails
// on a lost connection. For a long-lived connection waiting for news.
Result<bool> run_for(Control& control, const std::function<bool()>& done,
                     std::chrono::milliseconds within);

// A success callback for server commands: stores `ok` in the int that
// `userdata` points at.
inline void store_success(pa_context*, int ok, void* userdata) { *static_cast<int*>(userdata) = ok; }

// Waits for `op` to finish and releases it. A null `op` is the context's error.
Result<void> complete(Control& control, pa_operation* op);

// "PulseAudio: <what>: <the context's last error>".
Error context_error(pa_context* context, const std::string& what);

// The text PulseAudio itself gives for `code`.
std::string pulse_error_text(int code);

}  // namespace ondara::platform::pulse
