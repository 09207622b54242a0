/*
 * Imitates an audio device layer in memory, with devices, failures and the flow of samples
 * controlled by the caller. Layer closures and control functions work on one shared
 * SimulatedAudio. A built stream joins its list; once started, pump_output and push_input run its
 * data callback on the calling thread, and closing removes it. Two locks divide the work: `mutex`
 * guards the shared lists, and each stream's `running` is held around its callbacks. `running` is
 * taken only after `mutex` has been released, so a callback may call back into the layer.
 */
#include "platform/audio/simulated_device_layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace ondara::platform {

namespace {

const char* direction_word(DeviceDirection direction) {
  return direction == DeviceDirection::Output ? "output" : "input";
}

}  // namespace

// The shared state behind one simulated layer. The layer's closures and its streams hold it by
// shared_ptr, so it lives as long as the last of them.
struct SimulatedAudio {
  // The fields from `serial` to `on_error` are filled in before the stream enters the list and not
  // changed afterwards, which is why the pump functions read them without the mutex.
  struct SimStream {
    uint64_t serial = 0;
    std::string device_id;
    DeviceDirection direction = DeviceDirection::Output;
    StreamConfig config;
    OutputCallback output;
    InputCallback input;
    StreamErrorCallback on_error;
    std::mutex running;  // held while one of its callbacks runs; closing waits on it
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    // Written under `mutex` but also read under `running` alone, so it has to be atomic.
    std::atomic<bool> closed{false};
  };

  struct Failure {
    SimulatedOp op;
    std::string text;
    // Unset makes the failure apply to the operation on whichever device.
    std::optional<std::string> device_id;
  };

  mutable std::mutex mutex;
  std::vector<SimulatedDevice> devices;
  // The outer level says whether a choice was made, the inner one what it was: an inner nullopt
  // means no default device at all.
  std::optional<std::optional<std::string>> default_output;  // unset: first output
  std::optional<std::optional<std::string>> default_input;
  std::vector<Failure> failures;
  std::vector<std::shared_ptr<SimStream>> streams;  // open ones, oldest first
  uint64_t built = 0;
  // Holds just the volumes that were set; a missing entry reads as 1.0. The transparent comparison
  // lets a string_view be looked up without building a string.
  std::map<std::string, float, std::less<>> volumes;
};

namespace {

using SimStream = SimulatedAudio::SimStream;
using Failure = SimulatedAudio::Failure;

// With the mutex held.
std::optional<Error> failure_of(const SimulatedAudio& a, SimulatedOp op,
                                std::string_view device_id = {}) {
  // The oldest matching entry wins. A match does not use it up: the operation keeps failing until
  // clear_failures.
  for (const auto& f : a.failures) {
    if (f.op == op && (!f.device_id || *f.device_id == device_id)) return Error{f.text};
  }
  return std::nullopt;
}

// Needs the mutex, and the pointer is valid only while it stays held, because adding or removing a
// device can move the elements. With duplicate ids the first is found.
const SimulatedDevice* find(const SimulatedAudio& a, std::string_view id) {
  for (const auto& d : a.devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

AudioDevice to_device(const SimulatedDevice& d) {
  std::optional<std::string> behind = d.sink_behind;
  // An output without an explicit sink is its own sink; an input without one keeps the field
  // empty.
  if (!behind && d.direction == DeviceDirection::Output) behind = d.id;
  return AudioDevice{d.id, d.direction, d.friendly_name, d.description, behind, d.is_virtual};
}

// With the mutex held: the device, known and of the direction asked.
Result<const SimulatedDevice*> checked_device(const SimulatedAudio& a, const AudioDevice& device,
                                              DeviceDirection direction) {
  const SimulatedDevice* d = find(a, device.id);
  if (!d) return Error{"device '" + device.id + "' not found"};
  if (d->direction != direction) {
    return Error{"'" + device.id + "' is not an " + direction_word(direction) + " device"};
  }
  return d;
}

template <typename Callback>
SampleFormat callback_format(const Callback& callback) {
  // Indexed by the variant's alternative, so the order has to match that of the callback types.
  static constexpr SampleFormat formats[] = {SampleFormat::F32, SampleFormat::I16,
                                             SampleFormat::U16};
  return formats[callback.index()];
}

template <typename Callback>
bool callback_empty(const Callback& callback) {
  // A variant always holds some function, even when default-constructed, so emptiness is asked of
  // the function inside.
  return std::visit([](const auto& f) { return !f; }, callback);
}

// Must not be called from one of the stream's own callbacks, which run with `running` held. A
// repeated close returns at once.
void close_stream(SimulatedAudio& a, const std::shared_ptr<SimStream>& s) {
  {
    std::lock_guard lock(a.mutex);
    if (s->closed.exchange(true)) return;
    std::erase(a.streams, s);
  }
  // The mutex is released by now, as a running callback may need it to finish. Taking `running`
  // waits for that callback; a pump that comes later sees `closed` and does not call.
  std::lock_guard wait_for_callback(s->running);
}

Result<AudioStreamPtr> build_stream(const std::shared_ptr<SimulatedAudio>& audio,
                                    const AudioDevice& device, const StreamConfig& config,
                                    DeviceDirection direction, OutputCallback output,
                                    InputCallback input, StreamErrorCallback on_error) {
  auto s = std::make_shared<SimStream>();
  // Format and emptiness are read here, before the callbacks are moved into the stream.
  const SampleFormat format =
      direction == DeviceDirection::Output ? callback_format(output) : callback_format(input);
  const bool empty =
      direction == DeviceDirection::Output ? callback_empty(output) : callback_empty(input);
  {
    std::lock_guard lock(audio->mutex);
    // An injected failure comes ahead of the real checks, so it is returned even for an unknown
    // device.
    if (auto f = failure_of(*audio, SimulatedOp::Build, device.id)) return *f;
    auto d = checked_device(*audio, device, direction);
    if (!d) return d.error();
    if (empty) return Error{"no data callback"};
    if (config.channels == 0 || config.sample_rate == 0) {
      return Error{"invalid stream configuration"};
    }
    if (config.format != format) {
      return Error{"the configured sample format differs from the callback's"};
    }
    // Counted after the last check, so refused builds use up no serial; the first stream gets 1.
    s->serial = ++audio->built;
    s->device_id = device.id;
    s->direction = direction;
    s->config = config;
    s->output = std::move(output);
    s->input = std::move(input);
    s->on_error = std::move(on_error);
    // Appending keeps the list oldest first, which running_stream relies on to find the newest.
    audio->streams.push_back(s);
  }
  auto stream = std::make_unique<AudioStream>();
  // A refused start leaves `started` as it was, and starting twice is harmless. The closures hold
  // both the audio state and the stream, so they work whatever the caller has let go of.
  stream->start = [audio, s]() -> Result<void> {
    std::lock_guard lock(audio->mutex);
    if (s->closed) return Error{"the stream is closed"};
    if (auto f = failure_of(*audio, SimulatedOp::Start, s->device_id)) return *f;
    if (s->failed) return Error{"the stream has failed"};
    s->started = true;
    return {};
  };
  stream->close = [audio, s] { close_stream(*audio, s); };
  return stream;
}

// The newest started stream of the direction on the device.
Result<std::shared_ptr<SimStream>> running_stream(SimulatedAudio& a, std::string_view device_id,
                                                  DeviceDirection direction) {
  std::lock_guard lock(a.mutex);
  // Searched from the back for the newest match. Streams not yet started are passed over, but a
  // failed one ends the search with an error instead of falling back to an older stream. Closed
  // streams are no longer in the list.
  for (auto it = a.streams.rbegin(); it != a.streams.rend(); ++it) {
    const auto& s = *it;
    if (s->device_id != device_id || s->direction != direction || !s->started) continue;
    if (s->failed) return Error{"the stream on '" + std::string(device_id) + "' has failed"};
    return s;
  }
  return Error{"no started " + std::string(direction_word(direction)) + " stream on '" +
               std::string(device_id) + "'"};
}

const char* format_word(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    default:
      return "other";
  }
}

template <typename T>
Result<void> run_output(SimulatedAudio& a, std::string_view device_id, std::span<T> out) {
  auto s = running_stream(a, device_id, DeviceDirection::Output);
  if (!s) return s.error();
  // Fails when T is not the sample type the stream was built with; raw samples are not converted
  // here. The shared_ptr in `s` keeps the callback alive during the call, even if the stream is
  // closed meanwhile.
  auto* callback = std::get_if<std::function<void(T*, size_t)>>(&(*s)->output);
  if (!callback) {
    return Error{"the stream on '" + std::string(device_id) + "' takes " +
                 format_word((*s)->config.format) + " samples"};
  }
  // On a stereo stream 5 samples are refused and 6 accepted. An empty span passes and calls the
  // callback with a count of 0. build_stream refuses zero channels, so the division is defined.
  if (out.size() % (*s)->config.channels != 0) return Error{"not a whole number of frames"};
  std::lock_guard running((*s)->running);
  // Asked again under `running`, because the stream may have been closed after running_stream let
  // go of the mutex.
  if ((*s)->closed) return Error{"the stream is closed"};
  (*callback)(out.data(), out.size());
  return {};
}

template <typename T>
Result<void> run_input(SimulatedAudio& a, std::string_view device_id, std::span<const T> in) {
  // The same steps as run_output with the data flowing the other way: the callback reads the
  // caller's samples in place.
  auto s = running_stream(a, device_id, DeviceDirection::Input);
  if (!s) return s.error();
  auto* callback = std::get_if<std::function<void(const T*, size_t)>>(&(*s)->input);
  if (!callback) {
    return Error{"the stream on '" + std::string(device_id) + "' takes " +
                 format_word((*s)->config.format) + " samples"};
  }
  if (in.size() % (*s)->config.channels != 0) return Error{"not a whole number of frames"};
  std::lock_guard running((*s)->running);
  if ((*s)->closed) return Error{"the stream is closed"};
  (*callback)(in.data(), in.size());
  return {};
}

int16_t to_i16(float x) {
  // NaN becomes silence and the rest is clamped before scaling, since 2.0 would give 65534, which
  // does not fit. The result is symmetric: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384;
  // -32768 does not occur.
  const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
  return static_cast<int16_t>(std::lround(c * 32767.0f));
}

}  // namespace

std::shared_ptr<SimulatedAudio> make_simulated_audio() {
  return std::make_shared<SimulatedAudio>();
}

AudioDeviceLayer make_simulated_device_layer(std::shared_ptr<SimulatedAudio> audio) {
  AudioDeviceLayer layer;
  layer.list_devices = [audio]() -> Result<std::vector<AudioDevice>> {
    std::lock_guard lock(audio->mutex);
    if (auto f = failure_of(*audio, SimulatedOp::List)) return *f;
    std::vector<AudioDevice> out;
    for (const auto& d : audio->devices) out.push_back(to_device(d));
    return out;
  };
  layer.default_device = [audio](DeviceDirection direction) -> Result<std::optional<AudioDevice>> {
    std::lock_guard lock(audio->mutex);
    if (auto f = failure_of(*audio, SimulatedOp::Default)) return *f;
    // With no choice made, the first device of the direction is the default. A chosen id that is
    // not among them gives an empty result, not an error.
    const auto& chosen =
        direction == DeviceDirection::Output ? audio->default_output : audio->default_input;
    for (const auto& d : audio->devices) {
      if (d.direction != direction) continue;
      if (!chosen || (*chosen && **chosen == d.id)) return std::optional{to_device(d)};
    }
    return std::optional<AudioDevice>{};
  };
  layer.default_config = [audio](const AudioDevice& device,
                                 DeviceDirection direction) -> Result<StreamConfig> {
    std::lock_guard lock(audio->mutex);
    if (auto f = failure_of(*audio, SimulatedOp::Config, device.id)) return *f;
    auto d = checked_device(*audio, device, direction);
    if (!d) return d.error();
    return (*d)->config;
  };
  layer.build_output_stream = [audio](const AudioDevice& device, const StreamConfig& config,
                                      OutputCallback data, StreamErrorCallback on_error) {
    return build_stream(audio, device, config, DeviceDirection::Output, std::move(data), {},
                        std::move(on_error));
  };
  layer.build_input_stream = [audio](const AudioDevice& device, const StreamConfig& config,
                                     InputCallback data, StreamErrorCallback on_error) {
    return build_stream(audio, device, config, DeviceDirection::Input, {}, std::move(data),
                        std::move(on_error));
  };
  layer.set_output_volume = [audio](const AudioDevice& device, float scalar) -> Result<void> {
    std::lock_guard lock(audio->mutex);
    if (auto f = failure_of(*audio, SimulatedOp::Volume, device.id)) return *f;
    auto d = checked_device(*audio, device, DeviceDirection::Output);
    if (!d) return d.error();
    // Needed before the clamp, which would let a NaN through. Finite values outside the range are
    // accepted and limited: 1.5 is stored as 1.0.
    if (!std::isfinite(scalar)) return Error{"volume must be a finite number"};
    audio->volumes[device.id] = std::clamp(scalar, 0.0f, 1.0f);
    return {};
  };
  layer.output_volume = [audio](const AudioDevice& device) -> Result<float> {
    std::lock_guard lock(audio->mutex);
    if (auto f = failure_of(*audio, SimulatedOp::Volume, device.id)) return *f;
    auto d = checked_device(*audio, device, DeviceDirection::Output);
    if (!d) return d.error();
    auto it = audio->volumes.find(device.id);
    return it == audio->volumes.end() ? 1.0f : it->second;
  };
  return layer;
}

// Ids are not checked for duplicates; lookups find the device added first.
void add_device(SimulatedAudio& audio, SimulatedDevice device) {
  std::lock_guard lock(audio.mutex);
  audio.devices.push_back(std::move(device));
}

// The device leaves the list before its streams fail, so an on_error handler that lists devices no
// longer sees it. The inner scope releases the mutex, which fail_streams takes itself. A stored
// volume stays and applies again if the id comes back.
void remove_device(SimulatedAudio& audio, std::string_view id) {
  {
    std::lock_guard lock(audio.mutex);
    std::erase_if(audio.devices, [id](const SimulatedDevice& d) { return d.id == id; });
  }
  fail_streams(audio, id, "device '" + std::string(id) + "' was removed");
}

// Passing nullopt records that there is no default, which differs from never having called this.
// The id is not checked against the devices.
void set_default_device(SimulatedAudio& audio, DeviceDirection direction,
                        std::optional<std::string> id) {
  std::lock_guard lock(audio.mutex);
  (direction == DeviceDirection::Output ? audio.default_output : audio.default_input) =
      std::move(id);
}

void fail_operation(SimulatedAudio& audio, SimulatedOp op, std::string text,
                    std::optional<std::string> device_id) {
  std::lock_guard lock(audio.mutex);
  audio.failures.push_back(Failure{op, std::move(text), std::move(device_id)});
}

void clear_failures(SimulatedAudio& audio) {
  std::lock_guard lock(audio.mutex);
  audio.failures.clear();
}

// Streams that were not started fail as well, and each reports once, since those already failed
// are skipped. They stay in the list until closed.
void fail_streams(SimulatedAudio& audio, std::string_view device_id, std::string text) {
  std::vector<std::shared_ptr<SimStream>> failing;
  {
    std::lock_guard lock(audio.mutex);
    for (const auto& s : audio.streams) {
      if (s->device_id == device_id && !s->failed) {
        s->failed = true;
        failing.push_back(s);
      }
    }
  }
  // Reported from a private list with the mutex released, so that a handler can use the layer. A
  // stream closed in the meantime is not told.
  for (const auto& s : failing) {
    std::lock_guard running(s->running);
    if (!s->closed && s->on_error) s->on_error(text);
  }
}

// A snapshot, oldest first: later changes to the streams do not show in it. Failed streams are
// included until they are closed.
std::vector<SimulatedStreamInfo> open_streams(const SimulatedAudio& audio) {
  std::lock_guard lock(audio.mutex);
  std::vector<SimulatedStreamInfo> out;
  for (const auto& s : audio.streams) {
    out.push_back({s->serial, s->device_id, s->direction, s->config, s->started, s->failed});
  }
  return out;
}

// Counts successful builds, closed streams included, so it does not go down.
uint64_t streams_built(const SimulatedAudio& audio) {
  std::lock_guard lock(audio.mutex);
  return audio.built;
}

Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id, std::span<float> out) {
  return run_output(audio, device_id, out);
}
Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id,
                         std::span<int16_t> out) {
  return run_output(audio, device_id, out);
}
Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id,
                         std::span<uint16_t> out) {
  return run_output(audio, device_id, out);
}

// Asks the stream for its own sample type and converts the result to float. The stream is looked
// up again by the inner call, so one closed in between gives an error there.
Result<std::vector<float>> pump_output(SimulatedAudio& audio, std::string_view device_id,
                                       size_t frames) {
  auto s = running_stream(audio, device_id, DeviceDirection::Output);
  if (!s) return s.error();
  const size_t samples = frames * (*s)->config.channels;
  std::vector<float> out(samples);
  switch ((*s)->config.format) {
    case SampleFormat::I16: {
      std::vector<int16_t> raw(samples);
      if (auto r = pump_output(audio, device_id, std::span(raw)); !r) return r.error();
      // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
      std::transform(raw.begin(), raw.end(), out.begin(),
                     [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
      break;
    }
    case SampleFormat::U16: {
      std::vector<uint16_t> raw(samples);
      if (auto r = pump_output(audio, device_id, std::span(raw)); !r) return r.error();
      // The midpoint is taken off first: 32768 gives 0.0, 0 gives -1.0 and 65535 just under 1.0.
      std::transform(raw.begin(), raw.end(), out.begin(),
                     [](uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; });
      break;
    }
    default:
      if (auto r = pump_output(audio, device_id, std::span(out)); !r) return r.error();
  }
  return out;
}

// Converts float samples to the type the stream was built with. Full scale does not come back
// exactly: 1.0 is stored as 32767, which the pump's division by 32768 reads as slightly less.
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const float> samples) {
  auto s = running_stream(audio, device_id, DeviceDirection::Input);
  if (!s) return s.error();
  switch ((*s)->config.format) {
    case SampleFormat::I16: {
      std::vector<int16_t> raw(samples.size());
      std::transform(samples.begin(), samples.end(), raw.begin(), to_i16);
      return run_input(audio, device_id, std::span<const int16_t>(raw));
    }
    case SampleFormat::U16: {
      std::vector<uint16_t> raw(samples.size());
      // The sum is formed as an int and fits the unsigned range: -1.0 gives 1, 0.0 gives 32768 and
      // 1.0 gives 65535.
      std::transform(samples.begin(), samples.end(), raw.begin(),
                     [](float x) { return static_cast<uint16_t>(to_i16(x) + 32768); });
      return run_input(audio, device_id, std::span<const uint16_t>(raw));
    }
    default:
      return run_input(audio, device_id, samples);
  }
}
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const int16_t> samples) {
  return run_input(audio, device_id, samples);
}
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const uint16_t> samples) {
  return run_input(audio, device_id, samples);
}

// Reads the stored volume directly: injected failures do not apply, and an unknown device reads as
// 1.0 unless a volume was stored under its id.
float device_volume(const SimulatedAudio& audio, std::string_view device_id) {
  std::lock_guard lock(audio.mutex);
  auto it = audio.volumes.find(device_id);
  return it == audio.volumes.end() ? 1.0f : it->second;
}

}  // namespace ondara::platform
