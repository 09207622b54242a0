/*
 * Plays and records through libpulse, giving each stream its own context and threaded main loop.
 * The two public builders put the caller's callback into a shared state by sample type; build
 * checks the configuration, and open connects and creates the stream corked under a single
 * deadline. From then on the loop thread pulls playback data through on_write and render, or
 * passes captured data on through on_read and deliver. start uncorks the stream and close
 * dismantles it; one mutex keeps those two apart, while the loop lock guards what the callbacks
 * share.
 */
#include "platform/audio/pulse/stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/audio/pulse/control.h"
#include "util/threads.h"

namespace ondara::platform {

std::atomic<uint64_t> pulse_playback_underflows{0};
std::atomic<uint64_t> pulse_capture_overflows{0};

}  // namespace ondara::platform

namespace ondara::platform::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// The order is that of the alternatives in OutputCallback and InputCallback: kind_of casts the
// variant's index straight to this type, and the builders fetch alternatives 0, 1 and 2. A change
// of order has to be made in all of these places.
enum class Kind { F32, I16, U16 };

// Everything one stream's callbacks touch. The fields below `loop` are read
// and written only with the main-loop lock held (the callbacks run with it).
struct StreamState {
  // A copy, because the stream outlives the call that built it and start still reads the timeout.
  PulseLayerOptions options;
  DeviceDirection direction = DeviceDirection::Output;
  Kind kind = Kind::F32;
  size_t channels = 2;
  // Sizes on the server's side, per sample and per interleaved frame: stereo F32 has 4 and 8
  // bytes, stereo U16 has 2 and 4.
  size_t sample_bytes = 4;
  size_t frame_bytes = 8;

  // At most one of these six is filled, the one matching direction and kind. render and deliver
  // call it without a check, so build refuses a state in which all six are empty.
  std::function<void(float*, size_t)> out_f32;
  std::function<void(int16_t*, size_t)> out_i16;
  std::function<void(uint16_t*, size_t)> out_u16;
  std::function<void(const float*, size_t)> in_f32;
  std::function<void(const int16_t*, size_t)> in_i16;
  std::function<void(const uint16_t*, size_t)> in_u16;
  StreamErrorCallback on_error;

  // Unsigned samples are converted through this buffer, sized at build time.
  std::vector<uint16_t> convert;
  // Failure text, built in place so that reporting a failure does not allocate.
  std::string error_prefix;
  std::string error_text;

  std::mutex lifecycle;  // serialises start and close
  bool closed = false;

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool ready = false;    // set once the stream was opened: later failures are reported
  bool started = false;  // data callbacks are called only after start
  // Latched by the first reported failure; start then returns the same text.
  bool failed = false;
  // Set by teardown under the loop lock, so that the end of the connection it causes is not
  // reported as a failure.
  bool closing = false;
};

// Runs once on the main-loop thread, before any callback of the stream and
// without the loop lock: asking for real-time scheduling may wait on D-Bus,
// which must happen neither in a data callback nor while the loop is locked.
// A late data callback is heard as a gap, so the thread must not queue
// behind ordinary work.
void prepare_loop_thread(pa_threaded_mainloop*, void*) {
  flush_denormals();
  make_thread_realtime();
}

// Runs with the loop lock held. A lost connection can fail both the context and its stream, and
// the `failed` latch lets just the first reach the user. Before `ready` a failure is open's return
// value instead. on_error is called right here on the loop thread, so it must not close the
// stream: closing joins this very thread.
void report_failure(StreamState& s, int code) {
  if (!s.ready || s.closing || s.failed) return;
  s.failed = true;
  s.error_text.assign(s.error_prefix);
  const char* text = pa_strerror(code);
  s.error_text.append(text ? text : "unknown error");
  if (s.on_error) s.on_error(s.error_text);
}

void on_context_state(pa_context* context, void* userdata) {
  auto& s = *static_cast<StreamState*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    report_failure(s, pa_context_errno(context));
  }
  // Good and bad states alike are signalled, because open sleeps in wait_locked and tests its
  // condition again at each wake-up.
  pa_threaded_mainloop_signal(s.loop, 0);
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto& s = *static_cast<StreamState*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    // libpulse keeps the error code in the context, so a stream's failure is read from there too.
    report_failure(s, pa_context_errno(s.context));
  }
  pa_threaded_mainloop_signal(s.loop, 0);
}

// Fills `bytes` (whole frames) of the server's buffer from the data callback.
void render(StreamState& s, void* data, size_t bytes) {
  const size_t samples = bytes / s.sample_bytes;
  if (!s.started) {
    // Zero bytes are silence in both server formats, float and signed 16-bit. A U16 stream is
    // signed on the server's side, so this holds for it as well.
    std::memset(data, 0, bytes);  // before start the server gets silence
    return;
  }
  switch (s.kind) {
    case Kind::F32:
      s.out_f32(static_cast<float*>(data), samples);
      break;
    case Kind::I16:
      s.out_i16(static_cast<int16_t*>(data), samples);
      break;
    case Kind::U16: {
      // The callback fills the scratch buffer, and flipping the top bit then moves the midpoint:
      // 0x8000 becomes 0, 0x0000 becomes -32768 and 0xFFFF becomes 32767. on_write keeps `samples`
      // within the buffer's size.
      s.out_u16(s.convert.data(), samples);
      auto* out = static_cast<int16_t*>(data);
      for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(s.convert[i] ^ 0x8000u);
      break;
    }
  }
}

void on_write(pa_stream* stream, size_t requested, void* userdata) {
  auto& s = *static_cast<StreamState*>(userdata);
  // Just U16 is bounded, by its scratch buffer. At 48 kHz stereo that holds 9600 samples or 19200
  // bytes, so a request for 50000 bytes is served as 19200, 19200 and 11600 if each write is
  // granted in full.
  const size_t chunk_limit =
      s.kind == Kind::U16 ? s.convert.size() * s.sample_bytes : static_cast<size_t>(-1);
  while (requested >= s.frame_bytes) {
    size_t bytes = std::min(requested, chunk_limit);
    bytes -= bytes % s.frame_bytes;
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
    // The library may grant less than was asked, so the size is cut to whole frames again; a split
    // frame would shift the channels.
    bytes -= bytes % s.frame_bytes;
    if (bytes == 0) {
      // A begun write has to be either written or cancelled, so a grant smaller than one frame is
      // given back.
      pa_stream_cancel_write(stream);
      return;
    }
    render(s, data, bytes);
    if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    requested -= bytes;
  }
}

// Hands `bytes` of captured samples to the data callback.
void deliver(StreamState& s, const void* data, size_t bytes) {
  size_t samples = bytes / s.sample_bytes;
  // A trailing partial frame is left out: with 2 channels, 7 samples become 6.
  samples -= samples % s.channels;
  if (samples == 0) return;
  switch (s.kind) {
    case Kind::F32:
      s.in_f32(static_cast<const float*>(data), samples);
      break;
    case Kind::I16:
      s.in_i16(static_cast<const int16_t*>(data), samples);
      break;
    case Kind::U16: {
      const auto* in = static_cast<const int16_t*>(data);
      // A fragment can be larger than the scratch buffer, so it is converted in pieces. The
      // buffer's size is a multiple of the channel count, which keeps each piece to whole frames.
      for (size_t done = 0; done < samples;) {
        const size_t n = std::min(samples - done, s.convert.size());
        for (size_t i = 0; i < n; ++i) {
          s.convert[i] = static_cast<uint16_t>(static_cast<uint16_t>(in[done + i]) ^ 0x8000u);
        }
        s.in_u16(s.convert.data(), n);
        done += n;
      }
      break;
    }
  }
}

// The byte count passed in is ignored: the loop asks for the readable size again after each drop,
// so several queued fragments are handled in one call.
void on_read(pa_stream* stream, size_t, void* userdata) {
  auto& s = *static_cast<StreamState*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes means that the buffer is empty and there is nothing to drop, hence the return
    // ahead of pa_stream_drop.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data && s.started) deliver(s, data, bytes);  // a null `data` is a hole: skipped
    // Skipped fragments are dropped too, since peek keeps returning the same fragment until it is
    // dropped and the loop would not advance.
    pa_stream_drop(stream);
  }
}

// Registered without userdata because it touches no stream state. A relaxed increment is enough,
// as no other data is published through the count.
void on_underflow(pa_stream*, void*) {
  pulse_playback_underflows.fetch_add(1, std::memory_order_relaxed);
}

void on_overflow(pa_stream*, void*) {
  pulse_capture_overflows.fetch_add(1, std::memory_order_relaxed);
}

// Runs on the loop thread when the timer of wait_locked expires, to wake the waiting thread.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// With the loop lock held: waits until `done` holds or `deadline` passes.
template <typename Done>
bool wait_locked(StreamState& s, Clock::time_point deadline, Done done) {
  // pa_threaded_mainloop_wait takes no timeout, so a timer provides the wake-up at the deadline.
  // The time left is carried over to libpulse's clock; a deadline already past counts as zero,
  // because a negative count would turn into a huge unsigned one.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  pa_time_event* timer = pa_context_rttime_new(
      s.context, pa_rtclock_now() + static_cast<pa_usec_t>(std::max<int64_t>(left.count(), 0)),
      on_timer, s.loop);
  // Tested before the first sleep, since the awaited change may have happened already. The wait
  // releases the lock while it sleeps and holds it again on return; other signals wake it too, so
  // the condition is tested after each wake-up.
  bool ok = done();
  while (!ok && Clock::now() < deadline) {
    pa_threaded_mainloop_wait(s.loop);
    ok = done();
  }
  // Freed with the lock still held; a timer left behind could wake a later, unrelated wait.
  if (timer) pa_threaded_mainloop_get_api(s.loop)->time_free(timer);
  return ok;
}

// With the loop lock held and the context ready: whether the server is
// PipeWire's pulse server ("PulseAudio (on PipeWire …)"); none at the deadline.
std::optional<bool> runs_on_pipewire(StreamState& s, Clock::time_point deadline) {
  // Lives in this stack frame, so the query has to be finished or cancelled before the function
  // returns.
  struct Answer {
    pa_threaded_mainloop* loop;
    bool pipewire = false;
  } answer{s.loop};
  pa_operation* op = pa_context_get_server_info(
      s.context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto& a = *static_cast<Answer*>(userdata);
        // A failed query comes with a null `info` and leaves `pipewire` false: it counts as an
        // answer, and the plain PulseAudio buffer sizes are used.
        if (info && info->server_name) {
          a.pipewire =
              std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
        }
        pa_threaded_mainloop_signal(a.loop, 0);
      },
      &answer);
  if (!op) return std::nullopt;
  const bool answered =
      wait_locked(s, deadline, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // Once cancelled, the operation no longer calls back, so nothing writes to `answer` after the
  // return.
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered) return std::nullopt;
  return answer.pipewire;
}

// Disconnects, then joins the main-loop thread. Must not run on that thread.
void teardown(StreamState& s) {
  // A null loop means that open failed before a thread was running, or that teardown has already
  // been done.
  if (!s.loop) return;
  pa_threaded_mainloop_lock(s.loop);
  s.closing = true;
  if (s.stream) {
    // The callbacks are detached before the disconnect, so that none is entered while the state is
    // being dismantled. The stream is released ahead of the context it belongs to.
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_set_write_callback(s.stream, nullptr, nullptr);
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(s.stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
  }
  if (s.context) {
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    s.context = nullptr;
  }
  // Unlocked before the stop, which waits for the loop thread: that thread needs the lock to
  // finish. After the join no callback can touch the state.
  pa_threaded_mainloop_unlock(s.loop);
  pa_threaded_mainloop_stop(s.loop);
  pa_threaded_mainloop_free(s.loop);
  s.loop = nullptr;
}

// Uncorks the stream and waits for the server to confirm. Must not be called on the loop thread,
// whose progress the wait depends on. A repeated start succeeds at once. `lifecycle` stays held
// during the wait, so a concurrent close waits for the outcome.
Result<void> start(StreamState& s) {
  std::lock_guard guard(s.lifecycle);
  // Tested before the loop is locked, because after close `loop` is null.
  if (s.closed) return Error{s.error_prefix + "the stream is closed"};
  pa_threaded_mainloop_lock(s.loop);
  if (s.failed) {
    Error error{s.error_text};
    pa_threaded_mainloop_unlock(s.loop);
    return error;
  }
  if (s.started) {
    pa_threaded_mainloop_unlock(s.loop);
    return {};
  }
  // Set before uncorking, as data callbacks can run while wait_locked sleeps: otherwise the first
  // requests would be filled with silence and the first captured fragments skipped. A failed start
  // takes it back.
  s.started = true;
  pa_operation* op = pa_stream_cork(
      s.stream, 0,
      [](pa_stream*, int, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      s.loop);
  Result<void> result;
  if (!op) {
    result = Error{s.error_prefix + pulse_error_text(pa_context_errno(s.context))};
  } else {
    const auto deadline = Clock::now() + s.options.timeout;
    if (!wait_locked(s, deadline,
                     [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; })) {
      pa_operation_cancel(op);
      result = Error{s.error_prefix + "no answer to start within " +
                     std::to_string(s.options.timeout.count()) + " ms"};
    }
    pa_operation_unref(op);
  }
  if (!result) s.started = false;
  pa_threaded_mainloop_unlock(s.loop);
  return result;
}

// Tears down once; later calls return without touching the loop. When the first call returns the
// loop thread has been joined, so no callback is still running.
void close(StreamState& s) {
  std::lock_guard guard(s.lifecycle);
  if (s.closed) return;
  s.closed = true;
  teardown(s);
}

Kind kind_of(const OutputCallback& data) { return static_cast<Kind>(data.index()); }
Kind kind_of(const InputCallback& data) { return static_cast<Kind>(data.index()); }

SampleFormat format_of(Kind kind) {
  switch (kind) {
    case Kind::F32:
      return SampleFormat::F32;
    case Kind::I16:
      return SampleFormat::I16;
    case Kind::U16:
      return SampleFormat::U16;
  }
  return SampleFormat::Other;
}

// Connects the stream's own context and opens the stream, corked.
Result<void> open(StreamState& s, const AudioDevice& device, const StreamConfig& config) {
  // PulseAudio has no unsigned 16-bit format, so U16 streams are opened as signed and converted in
  // render and deliver.
  const pa_sample_spec spec{s.kind == Kind::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE,
                            config.sample_rate, static_cast<uint8_t>(config.channels)};
  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) return Error{s.error_prefix + "cannot create a main loop"};
  pa_threaded_mainloop_set_name(
      s.loop, s.direction == DeviceDirection::Output ? "ondara-out" : "ondara-in");
  if (pa_threaded_mainloop_start(s.loop) < 0) {
    pa_threaded_mainloop_free(s.loop);
    s.loop = nullptr;
    return Error{s.error_prefix + "cannot start a main loop"};
  }
  pa_threaded_mainloop_lock(s.loop);
  pa_threaded_mainloop_once_unlocked(s.loop, prepare_loop_thread, nullptr);
  // One deadline covers connecting, the server query and opening the stream: of 3000 ms, a
  // connection that takes 2900 leaves 100 for the rest.
  const auto deadline = Clock::now() + s.options.timeout;
  // For exits after the lock was taken: reads the error code while the context is still locked,
  // then unlocks. Context and stream stay in the state, and build passes them to teardown.
  auto fail = [&](const std::string& what) {
    const int code = s.context ? pa_context_errno(s.context) : PA_ERR_UNKNOWN;
    Error error{s.error_prefix + what + ": " + pulse_error_text(code)};
    pa_threaded_mainloop_unlock(s.loop);
    return Result<void>(error);
  };
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), s.options.client_name.c_str());
  if (!s.context) return fail("cannot create a context");
  pa_context_set_state_callback(s.context, on_context_state, &s);
  const char* server = s.options.server ? s.options.server->c_str() : nullptr;
  // NOAUTOSPAWN makes this fail when no server is running, instead of launching one.
  if (pa_context_connect(s.context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("cannot connect");
  }
  pa_context* context = s.context;
  const auto context_settled = [context] {
    const pa_context_state_t st = pa_context_get_state(context);
    // Failure counts as settled too, so a refused connection ends the wait early; the state is
    // read again afterwards to tell the outcomes apart.
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  };
  if (!wait_locked(s, deadline, context_settled)) return fail("no answer from the server");
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return fail("cannot connect");
  const auto pipewire = runs_on_pipewire(s, deadline);
  if (!pipewire) return fail("no answer from the server");

  s.stream = pa_stream_new(
      context, s.direction == DeviceDirection::Output ? "Ondara output" : "Ondara input", &spec,
      nullptr);
  if (!s.stream) return fail("cannot create a stream");
  pa_stream_set_state_callback(s.stream, on_stream_state, &s);
  // At 48 kHz stereo float, 40 ms is 1920 frames or 15360 bytes. PipeWire's 88 ms is 4224 frames,
  // and a quarter of that, 1056, rounds down to 1024.
  const auto bytes_of = [&spec](std::chrono::microseconds span) {
    return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(span.count()), &spec));
  };
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server. One is replaced below: tlength for playback,
  // fragsize for recording.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  // A device that vanishes must fail the stream rather than have the server
  // move it elsewhere.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  int connected;
  if (s.direction == DeviceDirection::Output) {
    attr.tlength =
        bytes_of(*pipewire ? s.options.pipewire_playback_buffer : s.options.playback_buffer);
    // Installed before connecting, so that the first request finds its handler.
    pa_stream_set_write_callback(s.stream, on_write, &s);
    pa_stream_set_underflow_callback(s.stream, on_underflow, nullptr);
    connected =
        pa_stream_connect_playback(s.stream, device.id.c_str(), &attr, flags, nullptr, nullptr);
  } else {
    attr.fragsize =
        bytes_of(*pipewire ? s.options.pipewire_capture_fragment : s.options.capture_fragment);
    pa_stream_set_read_callback(s.stream, on_read, &s);
    pa_stream_set_overflow_callback(s.stream, on_overflow, nullptr);
    connected = pa_stream_connect_record(s.stream, device.id.c_str(), &attr, flags);
  }
  if (connected < 0) return fail("cannot open the stream");
  pa_stream* stream = s.stream;
  const auto stream_settled = [stream] {
    const pa_stream_state_t st = pa_stream_get_state(stream);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  };
  if (!wait_locked(s, deadline, stream_settled)) return fail("no answer from the server");
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return fail("cannot open the stream");
  // From here on failures go to on_error rather than to the caller. The lock has been held since
  // the state was read, so no change slips in between.
  s.ready = true;
  pa_threaded_mainloop_unlock(s.loop);
  return {};
}

// Second half of both builders. The checks come before open, so a refused configuration starts no
// thread and contacts no server.
Result<AudioStreamPtr> build(const PulseLayerOptions& options, const AudioDevice& device,
                             const StreamConfig& config, DeviceDirection direction,
                             std::shared_ptr<StreamState> s) {
  s->options = options;
  s->direction = direction;
  s->error_prefix = "PulseAudio: stream on '" + device.id + "': ";
  s->error_text.reserve(s->error_prefix.size() + 256);
  if (device.direction != direction) {
    return Error{"PulseAudio: '" + device.id + "' is not an " +
                 (direction == DeviceDirection::Output ? "output" : "input") + " device"};
  }
  const bool has_callback =
      s->out_f32 || s->out_i16 || s->out_u16 || s->in_f32 || s->in_i16 || s->in_u16;
  if (!has_callback) return Error{s->error_prefix + "no data callback"};
  if (config.format != format_of(s->kind)) {
    return Error{s->error_prefix + "the configured sample format differs from the callback's"};
  }
  // The float format is a placeholder: rate and channel count are what is being validated. The
  // clamp keeps the narrowing from wrapping, which would turn 258 channels into 2.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                            static_cast<uint8_t>(std::min<uint16_t>(config.channels, 255))};
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return Error{s->error_prefix + "invalid stream configuration (" +
                 std::to_string(config.sample_rate) + " Hz, " + std::to_string(config.channels) +
                 " channels)"};
  }
  s->channels = config.channels;
  s->sample_bytes = s->kind == Kind::F32 ? 4 : 2;
  s->frame_bytes = s->sample_bytes * s->channels;
  if (s->kind == Kind::U16) {
    // 100 ms of samples; larger requests are served in several calls.
    const size_t frames = std::max<size_t>(config.sample_rate / 10, 64);
    s->convert.assign(frames * s->channels, 0x8000u);
  }
  if (auto opened = open(*s, device, config); !opened) {
    // open may leave a running loop, a context and a stream behind; its error path has released
    // the lock that teardown takes.
    teardown(*s);
    return opened.error();
  }
  auto stream = std::make_unique<AudioStream>();
  // Both closures share ownership of the state, whose raw address the libpulse callbacks hold: it
  // has to stay alive until close has joined the loop thread.
  stream->start = [s] { return start(*s); };
  stream->close = [s] { close(*s); };
  return stream;
}

}  // namespace

Result<AudioStreamPtr> build_output_stream(const PulseLayerOptions& options,
                                           const AudioDevice& device, const StreamConfig& config,
                                           OutputCallback data, StreamErrorCallback on_error) {
  auto s = std::make_shared<StreamState>();
  s->kind = kind_of(data);
  // An empty function passes here and is refused by build, which finds no callback in the state.
  switch (s->kind) {
    case Kind::F32:
      s->out_f32 = std::move(std::get<0>(data));
      break;
    case Kind::I16:
      s->out_i16 = std::move(std::get<1>(data));
      break;
    case Kind::U16:
      s->out_u16 = std::move(std::get<2>(data));
      break;
  }
  // Stored before build, since a failure can be reported from the moment open sets `ready`.
  s->on_error = std::move(on_error);
  return build(options, device, config, DeviceDirection::Output, std::move(s));
}

Result<AudioStreamPtr> build_input_stream(const PulseLayerOptions& options,
                                          const AudioDevice& device, const StreamConfig& config,
                                          InputCallback data, StreamErrorCallback on_error) {
  auto s = std::make_shared<StreamState>();
  s->kind = kind_of(data);
  switch (s->kind) {
    case Kind::F32:
      s->in_f32 = std::move(std::get<0>(data));
      break;
    case Kind::I16:
      s->in_i16 = std::move(std::get<1>(data));
      break;
    case Kind::U16:
      s->in_u16 = std::move(std::get<2>(data));
      break;
  }
  s->on_error = std::move(on_error);
  return build(options, device, config, DeviceDirection::Input, std::move(s));
}

}  // namespace ondara::platform::pulse
