/*
 * Drives a PulseAudio main loop by hand: connect_control builds the loop and context, complete
 * waits for one request, and every wait ends up in run_until_deadline. Callbacks run inside these
 * waits on the calling thread, so their results need no lock. All run_until calls on a connection
 * share its one deadline, while run_for measures a new span from each call.
 */
#include "platform/audio/pulse/control.h"

#include <algorithm>

namespace ondara::platform::pulse {

namespace {

bool context_gone(pa_context* context) {
  const pa_context_state_t state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

}  // namespace

Control::~Control() {
  // The context is released before the loop whose API it uses. The null checks let connect_control
  // drop a half-built Control on failure.
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop) pa_mainloop_free(loop);
}

std::string pulse_error_text(int code) {
  const char* text = pa_strerror(code);
  return text ? text : "unknown error";
}

Error context_error(pa_context* context, const std::string& what) {
  return Error{"PulseAudio: " + what + ": " + pulse_error_text(pa_context_errno(context))};
}

namespace {

// Runs the loop until `done` holds (true) or `deadline` passes (false).
Result<bool> run_until_deadline(Control& control, const std::function<bool()>& done,
                                std::chrono::steady_clock::time_point deadline) {
  // The condition is tested first, so one that already holds succeeds even after the deadline.
  while (!done()) {
    if (context_gone(control.context)) return context_error(control.context, "connection lost");
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // The cast truncates: 400 ns would become 0 and the poll would not sleep, so 1 is added. The
    // cap fits the int parameter; a longer wait just goes round again.
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
    if (pa_mainloop_prepare(control.loop, static_cast<int>(std::min<int64_t>(usec, INT32_MAX))) <
            0 ||
        pa_mainloop_poll(control.loop) < 0 || pa_mainloop_dispatch(control.loop) < 0) {
      return Error{"PulseAudio: main loop failed"};
    }
  }
  return true;
}

}  // namespace

Result<void> run_until(Control& control, const std::function<bool()>& done) {
  auto finished = run_until_deadline(control, done, control.deadline);
  if (!finished) return finished.error();
  if (!*finished) {
    return Error{"PulseAudio: no answer within " + std::to_string(control.timeout.count()) +
                 " ms"};
  }
  return {};
}

Result<bool> run_for(Control& control, const std::function<bool()>& done,
                     std::chrono::milliseconds within) {
  return run_until_deadline(control, done, std::chrono::steady_clock::now() + within);
}

Result<void> complete(Control& control, pa_operation* op) {
  if (!op) return context_error(control.context, "request refused");
  // Success means only that the operation is no longer running; whether the server agreed is known
  // from the caller's own callback data.
  auto result =
      run_until(control, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  pa_operation_unref(op);
  return result;
}

Result<std::unique_ptr<Control>> connect_control(const PulseLayerOptions& options) {
  auto control = std::make_unique<Control>();
  control->timeout = options.timeout;
  control->deadline = std::chrono::steady_clock::now() + options.timeout;
  control->loop = pa_mainloop_new();
  if (!control->loop) return Error{"PulseAudio: cannot create a main loop"};
  control->context =
      pa_context_new(pa_mainloop_get_api(control->loop), options.client_name.c_str());
  if (!control->context) return Error{"PulseAudio: cannot create a context"};
  const char* server = options.server ? options.server->c_str() : nullptr;
  // A null server selects libpulse's default, and the flag keeps it from starting a daemon.
  if (pa_context_connect(control->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return context_error(control->context, "cannot connect");
  }
  pa_context* context = control->context;
  auto ready =
      run_until(*control, [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  if (!ready) {
    // A refused connection would otherwise read "connection lost"; a timeout keeps its own text.
    if (context_gone(context)) return context_error(context, "cannot connect");
    return ready.error();
  }
  return control;
}

}  // namespace ondara::platform::pulse
