/*
 * Tells a caller when record streams change and lists them on request, over one long-lived
 * connection. The subscription callback only raises a flag; it runs while the caller's thread
 * drives the loop in `wait` or a listing, so the flag needs no lock. The expected cycle is `wait`,
 * then `list_recording`, which lowers the flag again.
 */
#include "platform/capture/pulse_record_watch.h"

#include <utility>

#include "platform/audio/pulse/control.h"
#include "platform/capture/pulse_stream_list.h"

namespace ondara::platform::pulse {

namespace {

struct RecordWatchState {
  std::unique_ptr<Control> control;
  bool news = false;
};

void on_record_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
    static_cast<RecordWatchState*>(userdata)->news = true;
  }
}

}  // namespace

Result<RecordingWatchPtr> watch_recording(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  auto state = std::make_shared<RecordWatchState>();
  state->control = std::move(*control);
  // Set before subscribing, so no event can arrive without a handler. The raw pointer stays valid
  // because the closures below share ownership of the state, which also owns the connection.
  pa_context_set_subscribe_callback(state->control->context, on_record_event, state.get());
  state->control->deadline = std::chrono::steady_clock::now() + state->control->timeout;
  auto subscribed = complete(*state->control,
                             pa_context_subscribe(state->control->context,
                                                  PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr,
                                                  nullptr));
  if (!subscribed) return subscribed.error();
  auto watch = std::make_unique<RecordingWatch>();
  watch->wait = [state](std::chrono::milliseconds timeout) {
    // Waiting doesn't lower the flag: a caller that waits again without listing still finds the
    // old news.
    return run_for(*state->control, [&s = *state] { return s.news; }, timeout);
  };
  watch->list_recording = [state] {
    state->news = false;  // news arriving during the listing waits for the next
    return list_recording_on(*state->control);
  };
  watch->close = [state]() mutable { state.reset(); };
  return watch;
}

}  // namespace ondara::platform::pulse
