#include "platform/capture/pulse_record_stream.h"

#include <pulse/pulseaudio.h>

#include <cstring>

#include "platform/audio/pulse/control.h"

namespace ondara::platform::pulse {

namespace {

struct RecordState {
  std::unique_ptr<Control> control;
  pa_stream* stream = nullptr;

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

Result<size_t> read(RecordState& s, std::vector<float>& out, std::chrono::milliseconds timeout) {
  if (stream_gone(s.stream)) return context_error(s.control->context, "capture stream lost");
  auto drained = drain(s, out);
  if (!drained || *drained > 0) return drained;
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  if (pa_mainloop_prepare(s.control->loop, static_cast<int>(usec)) < 0 ||
      pa_mainloop_poll(s.control->loop) < 0 || pa_mainloop_dispatch(s.control->loop) < 0) {
    return Error{"PulseAudio: main loop failed"};
  }
  if (stream_gone(s.stream)) return context_error(s.control->context, "capture stream lost");
  return drain(s, out);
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
  auto record = std::make_unique<RecordStream>();
  record->read = [state](std::vector<float>& out, std::chrono::milliseconds timeout) {
    return read(*state, out, timeout);
  };
  record->close = [state]() mutable { state.reset(); };
  return record;
}

}  // namespace ondara::platform::pulse
