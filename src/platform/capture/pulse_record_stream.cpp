#include "platform/capture/pulse_record_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/audio/pulse/control.h"
#include "platform/capture/pulse_stream_list.h"

namespace ondara::platform::pulse {

namespace {

// How often a reader wakes for data: the server posts a fragment as often
// as the fastest application on the sink asks (every 5 ms or less), and a
// wake-up for each would cost more than the few milliseconds it saves.
constexpr auto kReadPeriod = std::chrono::milliseconds(10);
// Non-blocking dispatches in a row before the reader drains what it has.
constexpr int kMostDispatches = 256;

struct RecordState {
  std::unique_ptr<Control> control;
  pa_stream* stream = nullptr;
  bool streams_changed = false;

  ~RecordState() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
  }
};

bool stream_gone(pa_stream* stream) {
  const auto state = pa_stream_get_state(stream);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Appends every fragment the stream holds; gives how many there were.
Result<size_t> drain(RecordState& s, std::vector<float>& out) {
  size_t fragments = 0;
  while (pa_stream_readable_size(s.stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s.stream, &data, &bytes) < 0) {
      return context_error(s.control->context, "cannot read the capture");
    }
    if (bytes == 0) break;
    const size_t samples = bytes / sizeof(float);
    const size_t start = out.size();
    out.resize(start + samples - samples % 2);
    if (data) {
      std::memcpy(out.data() + start, data, (out.size() - start) * sizeof(float));
    } else {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), 0.0f);  // a hole
    }
    pa_stream_drop(s.stream);
    ++fragments;
  }
  return fragments;
}

// Handles everything the connection has received, without waiting.
Result<void> pump(RecordState& s) {
  for (int i = 0; i < kMostDispatches; ++i) {
    const int dispatched = pa_mainloop_iterate(s.control->loop, 0, nullptr);
    if (dispatched < 0) return Error{"PulseAudio: main loop failed"};
    if (dispatched == 0) break;
  }
  return {};
}

// Takes what has arrived; when nothing has, sleeps a read period (the server
// keeps sending into the socket meanwhile) and looks again, until `timeout`.
Result<size_t> read(RecordState& s, std::vector<float>& out, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto pumped = pump(s); !pumped) return pumped.error();
    if (stream_gone(s.stream)) return context_error(s.control->context, "capture stream lost");
    auto drained = drain(s, out);
    if (!drained || *drained > 0 || s.streams_changed) return drained;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return drained;
    std::this_thread::sleep_until(std::min(now + kReadPeriod, deadline));
  }
}

void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    static_cast<RecordState*>(userdata)->streams_changed = true;
  }
}

// News of the playback streams arrives on this connection, so the reader
// looks at them when they change rather than on a timer.
Result<void> watch_playing(RecordState& s) {
  s.control->deadline = std::chrono::steady_clock::now() + s.control->timeout;
  pa_context_set_subscribe_callback(s.control->context, on_event, &s);
  return complete(*s.control, pa_context_subscribe(s.control->context,
                                                   PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr,
                                                   nullptr));
}

}  // namespace

Result<RecordStreamPtr> open_record_stream(const PulseLayerOptions& options,
                                          const std::string& source, uint32_t rate) {
  auto control = connect_control(options);
  if (!control) return control.error();
  auto state = std::make_shared<RecordState>();
  state->control = std::move(*control);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
  state->stream = pa_stream_new(state->control->context, "Ondara capture", &spec, nullptr);
  if (!state->stream) return context_error(state->control->context, "cannot make a capture stream");
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(state->stream, source.c_str(), &attr, flags) < 0) {
    return context_error(state->control->context, "cannot record '" + source + "'");
  }
  pa_stream* stream = state->stream;
  auto ready = run_until(*state->control, [stream] {
    return pa_stream_get_state(stream) == PA_STREAM_READY || stream_gone(stream);
  });
  if (!ready) return ready.error();
  if (stream_gone(stream)) {
    return context_error(state->control->context, "cannot record '" + source + "'");
  }
  if (auto watching = watch_playing(*state); !watching) return watching.error();
  auto record = std::make_unique<RecordStream>();
  record->read = [state](std::vector<float>& out, std::chrono::milliseconds timeout) {
    return read(*state, out, timeout);
  };
  record->take_streams_changed = [state] { return std::exchange(state->streams_changed, false); };
  record->list_playing = [state] { return list_playing_on(*state->control); };
  record->move_stream = [state](uint32_t stream, const std::string& sink) {
    return move_stream_on(*state->control, stream, sink);
  };
  record->close = [state]() mutable { state.reset(); };
  return record;
}

}  // namespace ondara::platform::pulse
