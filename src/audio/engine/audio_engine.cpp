/*
 * Opens, swaps and closes the engine's output and capture streams and moves the shared engine
 * state between Idle and Processing. create() builds the state, a room worker and a first output;
 * start_passthrough() picks an input, reopens the output with that input in the request, starts a
 * capture at the output's rate and only then switches the mode. Starting, stopping and resuming
 * are serialised by lifecycle_mutex, with the narrower mutexes for slots, device names and engine
 * state taken briefly inside it. A replaced stream is destroyed only after its slot's mutex has
 * been released.
 */
#include "audio/engine/audio_engine.h"

#include <algorithm>
#include <utility>

#include "audio/engine/device_names.h"
#include "audio/tagger/content_tagger.h"
#include "audio/tagger/embedded_model.h"
#include "audio/engine/output_stream.h"
#include "audio/engine/stream_callbacks.h"
#include "util/log.h"

namespace ondara {
namespace {

using platform::AudioDevice;
using platform::AudioStreamPtr;
using platform::DeviceDirection;
using platform::SampleFormat;

// Puts `next` into a stream slot and hands back what was there, so the caller
// closes it after the slot's mutex is released.
AudioStreamPtr swap_stream(std::mutex& mutex, AudioStreamPtr& slot, AudioStreamPtr next) {
  std::lock_guard lock(mutex);
  std::swap(slot, next);
  return next;
}

// The return value is constructed before the guard is destroyed, so the copy itself is made under
// the mutex.
template <typename T>
T copy_locked(std::mutex& mutex, const T& value) {
  std::lock_guard lock(mutex);
  return value;
}

// A virtual input wins over the system default. default_device() can fail in two ways: an error
// from the device layer is passed on unchanged, while a successful answer holding no device gives
// failure_text, or the generic message without one.
Result<AudioDevice> default_or_virtual_input(const platform::AudioDeviceLayer& devices,
                                             std::optional<std::string> failure_text) {
  if (auto cable = find_virtual_input_device(devices)) return *cable;
  auto fallback = devices.default_device(DeviceDirection::Input);
  if (!fallback) return fallback.error();
  if (!*fallback) return make_error(failure_text ? *failure_text : "no default input device");
  return **fallback;
}

// A pinned name that is not listed is logged and falls back, but a failure to list the devices is
// returned as an error without trying the fallback.
Result<AudioDevice> choose_input_device(const platform::AudioDeviceLayer& devices,
                                        const std::optional<std::string>& pin) {
  if (!pin) return default_or_virtual_input(devices, std::nullopt);
  auto listed = devices.list_devices();
  if (!listed) return listed.error();
  if (auto found = find_device_by_name(*listed, DeviceDirection::Input, *pin)) return *found;
  log_line("[ondara] pinned input '" + *pin + "' not found, falling back");
  return default_or_virtual_input(
      devices, "input device '" + *pin + "' not found and no fallback available");
}

// The callback's sample type has to match the stream's format. Just one case runs, so `target` is
// moved from once; a format outside these three gives nullopt, which start_passthrough() reports
// as an error.
std::optional<platform::InputCallback> input_callback_for(SampleFormat format,
                                                          CaptureTarget target) {
  switch (format) {
    case SampleFormat::I16:
      return platform::InputCallback{std::function<void(const int16_t*, size_t)>(
          [t = std::move(target)](const int16_t* b, size_t n) { push_captured_frames(t, b, n); })};
    case SampleFormat::U16:
      return platform::InputCallback{std::function<void(const uint16_t*, size_t)>(
          [t = std::move(target)](const uint16_t* b, size_t n) { push_captured_frames(t, b, n); })};
    case SampleFormat::F32:
      return platform::InputCallback{std::function<void(const float*, size_t)>(
          [t = std::move(target)](const float* b, size_t n) { push_captured_frames(t, b, n); })};
    default:
      return std::nullopt;
  }
}

}  // namespace

AudioEngine::AudioEngine() = default;
// The tagger thread holds the engine state: stopped and joined first, while
// ONNX Runtime is still intact.
AudioEngine::~AudioEngine() { tagger.reset(); }

void AudioEngine::start_content_tagger() {
  if (tagger) return;
  tagger = TaggerThread::start(engine, tag_slot, embedded_tagger_model(), std::chrono::seconds(1));
}

Result<std::shared_ptr<AudioEngine>> AudioEngine::create(platform::AudioDeviceLayer devices) {
  auto audio = std::make_shared<AudioEngine>();
  audio->devices = std::move(devices);
  audio->engine = make_engine_state();
  // Without a room worker the engine does not start; the stream opening
  // below replaces this one with a worker for the device's rate and sends it
  // the room, so this one is sent nothing (a trace it would only drop).
  auto reverb = RoomReverb::spawn(44100.0f);
  if (!reverb) return reverb.error();
  {
    std::lock_guard lock(audio->engine->mutex);
    SpatialState& s = audio->engine->state.spatial;
    s.reverb.room = std::move(*reverb);
    // Read through the stored pointer, because `reverb` has just been moved from.
    s.room.scenes = s.reverb.room->scenes();
  }
  // No capture device is chosen yet, so the request names none. A result without a stream is
  // adopted too: create() can succeed with nothing playing, whereas start_passthrough() treats
  // that as an error.
  auto opened = open_output_stream(audio->devices, audio->engine, audio->output_request({}));
  if (!opened) return opened.error();
  audio->adopt_output(std::move(*opened));
  return audio;
}

// Starting and stopping passthrough both call this first, so a driverless capture does not outlive
// either of them.
void AudioEngine::drop_driverless() {
  std::lock_guard lock(driverless_mutex);
  driverless.reset();
}

Result<void> AudioEngine::start_passthrough() {
  // Held to the end, so a stop or resume cannot slip in between the steps below.
  std::lock_guard lifecycle(lifecycle_mutex);
  drop_driverless();

  auto device = choose_input_device(devices, copy_locked(input_device_mutex, input_device));
  if (!device) return device.error();

  // The old output is closed before the new one is opened. A missing input has already returned by
  // now with the output untouched; an opening error after this point leaves the slot empty.
  swap_stream(output_stream_mutex, output_stream, nullptr).reset();
  auto opened = open_output_stream(devices, engine, output_request(*device));
  if (!opened) return opened.error();
  // Noted before the move below empties `opened`. Adoption comes before the check so that the
  // device id, preference and note are recorded even when no stream was opened.
  const bool playing = opened->stream != nullptr;
  adopt_output(std::move(*opened));
  if (!playing) return make_error(std::string(kNoSafeOutputText));

  auto config = devices.default_config(*device, DeviceDirection::Input);
  if (!config) return config.error();

  float output_rate = 0.0f;
  {
    std::lock_guard lock(engine->mutex);
    engine->state.input_channels = config->channels;
    output_rate = engine->state.sample_rate;
  }

  // The capture runs at the output's rate; the sound server resamples, so
  // passthrough never plays at the wrong speed.
  platform::StreamConfig capture_config = *config;
  capture_config.sample_rate = static_cast<uint32_t>(output_rate);
  // A reported count of 0 becomes 1 for the callback; input_channels above keeps the reported
  // value.
  const uint64_t channels = std::max<uint64_t>(1, config->channels);
  auto callback = input_callback_for(config->format, CaptureTarget{engine, channels});
  if (!callback) return make_error("unsupported input sample format");
  auto stream = devices.build_input_stream(*device, capture_config, std::move(*callback),
                                           on_input_stream_error);
  if (!stream) return stream.error();
  if (auto started = (*stream)->start(); !started) return started.error();

  {
    // Reset and mode change share one hold of the mutex, so no other holder sees Processing with
    // the previous run's state.
    std::lock_guard lock(engine->mutex);
    reset_processing_state(engine->state);
    engine->state.dry_lead_drops_on_arrival = false;
    engine->state.mode = EngineMode::Processing;
  }
  {
    std::lock_guard lock(capture_stream_mutex);
    capture_device = *device;
  }
  // On a repeated start the previous capture stays in its slot until here, when the new one is
  // already running; an earlier error return leaves it there.
  swap_stream(capture_stream_mutex, capture_stream, std::move(*stream)).reset();
  return {};
}

// Only the capture side is closed; the output stream stays open. Clearing capture_device also
// keeps later output choices from taking the old input into account.
void AudioEngine::stop_passthrough() {
  std::lock_guard lifecycle(lifecycle_mutex);
  drop_driverless();
  {
    std::lock_guard lock(capture_stream_mutex);
    capture_device.reset();
  }
  swap_stream(capture_stream_mutex, capture_stream, nullptr).reset();
  std::lock_guard lock(engine->mutex);
  engine->state.mode = EngineMode::Idle;
  reset_processing_state(engine->state);
}

// Returns to Processing only if a capture of either kind still exists and the mode is Idle. After
// stop_passthrough() both slots are empty, so this does nothing. The lifecycle mutex keeps the
// answer valid between the separate slot checks and the mode change.
void AudioEngine::resume_after_test() {
  std::lock_guard lifecycle(lifecycle_mutex);
  bool capturing = false;
  {
    std::lock_guard lock(capture_stream_mutex);
    capturing = capture_stream != nullptr;
  }
  {
    std::lock_guard lock(driverless_mutex);
    capturing = capturing || driverless != nullptr;
  }
  if (!capturing) return;
  std::lock_guard lock(engine->mutex);
  if (engine->state.mode != EngineMode::Idle) return;
  reset_processing_state(engine->state);
  engine->state.mode = EngineMode::Processing;
}

void AudioEngine::set_loud_guard(bool enabled, float strength) {
  std::string line;
  {
    std::lock_guard lock(engine->mutex);
    line = engine->state.loud_guard.configure(enabled, strength);
  }
  // Logged after the engine mutex is released, so writing the line does not hold up audio
  // processing.
  log_line(line);
}

// Only stores the name; the next start_passthrough() reads it, and nullopt removes the pin.
void AudioEngine::set_input_device(std::optional<std::string> name) {
  std::lock_guard lock(input_device_mutex);
  input_device = std::move(name);
}

void AudioEngine::set_output_device(std::optional<std::string> name) {
  std::lock_guard lock(output_device_mutex);
  output_device = std::move(name);
}

std::optional<std::string> AudioEngine::pinned_input_device() {
  return copy_locked(input_device_mutex, input_device);
}

std::optional<std::string> AudioEngine::pinned_output_device() {
  return copy_locked(output_device_mutex, output_device);
}

EngineMode AudioEngine::mode() {
  std::lock_guard lock(engine->mutex);
  return engine->state.mode;
}

// restore_id is filled in only when an armed_restore_output callback has been set.
OutputRequest AudioEngine::output_request(std::optional<AudioDevice> capture) {
  OutputRequest request;
  request.pinned = pinned_output_device();
  if (armed_restore_output) request.restore_id = armed_restore_output();
  request.capture = std::move(capture);
  return request;
}

// Stream, id, preference and note change under one lock, so preferred_output_back() cannot pair a
// new stream with an old flag. A note is logged only when it is non-empty and differs from the
// last: A, A, empty, A logs the first and the fourth.
void AudioEngine::adopt_output(OpenedOutput opened) {
  bool log_note = false;
  {
    std::lock_guard lock(output_stream_mutex);
    std::swap(output_stream, opened.stream);
    output_device_id = opened.device_id;
    output_preferred = opened.preferred;
    log_note = !opened.note.empty() && opened.note != output_note;
    output_note = opened.note;
  }
  if (log_note) log_line(opened.note);
  // After the swap this holds the previous stream, closed here outside the mutex.
  opened.stream.reset();
}

// Only reports and switches nothing. The flag check returns early while the preferred output is
// already in use, which spares the device query; a failed choice counts as not back.
bool AudioEngine::preferred_output_back() {
  {
    std::lock_guard lock(output_stream_mutex);
    if (output_preferred) return false;
  }
  auto choice = choose_output(devices, output_request(copy_locked(capture_stream_mutex, capture_device)));
  return choice && choice->preferred;
}

}  // namespace ondara
