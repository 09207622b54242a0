/*
 * Keeps its own connection to the sound server and reacts as playback streams come, change and go.
 * Events enter at on_stream_event; a new stream's record is fetched, then its sink's name, then
 * `place` may pick a target and the move is sent, each step started from the callback before it.
 * These callbacks run on the main-loop thread and reach one StreamWatchState through raw pointers,
 * so the state must outlive that thread. The returned watch owns the state.
 */
#include "platform/capture/pulse_stream_watch.h"

#include <pulse/pulseaudio.h>

#include "platform/audio/pulse/control.h"
#include "platform/capture/pulse_stream_info.h"

namespace ondara::platform::pulse {

namespace {

struct StreamWatchState {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  StreamPlacer place;
  StreamsChanged changed;

  // Stopping comes first: it joins the loop thread, so no callback can run while the context is
  // taken apart. The loop is freed last because the context uses its API. This must not run on the
  // loop thread or with the loop locked, or the join would never end.
  ~StreamWatchState() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
};

// A new stream between its two look-ups (its record, then its sink's name).
struct Pending {
  StreamWatchState* state;
  PlayingStream stream;
};

void run(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

// Called for the sink found and then once more with `eol` non-zero, for the end or an error;
// `pending` is freed only in that last call.
void on_watched_sink(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* pending = static_cast<Pending*>(userdata);
  if (eol != 0) {
    delete pending;
    return;
  }
  if (!info || !info->name) return;
  pending->stream.sink = info->name;
  if (auto to = pending->state->place(pending->stream)) {
    run(pa_context_move_sink_input_by_name(context, pending->stream.index, to->c_str(), nullptr,
                                           nullptr));
  }
}

void on_stream(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  auto* pending = new Pending{static_cast<StreamWatchState*>(userdata), stream_from_info(*info)};
  // The record holds only the sink's index, while `place` is given a name. `pending` now belongs
  // to on_watched_sink; with no operation that callback never comes, so it is freed here.
  pa_operation* op = pa_context_get_sink_info_by_index(context, info->sink, on_watched_sink, pending);
  if (!op) delete pending;
  run(op);
}

// Every look-up and the move run on this connection: a new stream is placed
// within a few round trips of its creation.
void on_stream_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
              void* userdata) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
    run(pa_context_get_sink_input_info(context, index, on_stream, userdata));
  }
  // Runs for new, changed and removed streams alike; for a new one, before its look-ups have
  // answered.
  static_cast<StreamWatchState*>(userdata)->changed();
}

void on_state(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

Result<StreamWatchPtr> watch_new_streams(const PulseLayerOptions& options, StreamPlacer place,
                                         StreamsChanged changed) {
  auto state = std::make_shared<StreamWatchState>();
  state->place = std::move(place);
  state->changed = std::move(changed);
  state->loop = pa_threaded_mainloop_new();
  if (!state->loop) return Error{"PulseAudio: cannot create a main loop"};
  state->context =
      pa_context_new(pa_threaded_mainloop_get_api(state->loop), options.client_name.c_str());
  if (!state->context) return Error{"PulseAudio: cannot create a context"};
  pa_context_set_state_callback(state->context, on_state, state->loop);
  pa_context_set_subscribe_callback(state->context, on_stream_event, state.get());
  const char* server = options.server ? options.server->c_str() : nullptr;
  if (pa_context_connect(state->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return context_error(state->context, "cannot connect");
  }
  // Taken before the thread starts, so no state signal can slip in between the check below and the
  // wait, which releases the lock while it sleeps. The returns below unlock first, as the state's
  // destructor joins the thread.
  pa_threaded_mainloop_lock(state->loop);
  if (pa_threaded_mainloop_start(state->loop) < 0) {
    pa_threaded_mainloop_unlock(state->loop);
    return Error{"PulseAudio: cannot start a main loop"};
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pa_context_state_t cs;
  while ((cs = pa_context_get_state(state->context)) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(cs) || std::chrono::steady_clock::now() > deadline) {
      pa_threaded_mainloop_unlock(state->loop);
      return context_error(state->context, "cannot connect");
    }
    pa_threaded_mainloop_wait(state->loop);
  }
  pa_operation* op =
      pa_context_subscribe(state->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(state->loop);
  if (!op) return context_error(state->context, "cannot watch the playback streams");
  auto watch = std::make_unique<StreamWatch>();
  // Once this function returns, the closure holds the only reference, so close runs the destructor
  // at once.
  watch->close = [state]() mutable { state.reset(); };
  return watch;
}

}  // namespace ondara::platform::pulse
