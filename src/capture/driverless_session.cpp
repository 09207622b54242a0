/*
 * Brings the engine from whatever streams it had to a running capture session, and back. A start
 * opens the output, reads the engine's rate, closes the input stream and repairs what an earlier
 * run left; only then do the coordinator and mixer threads start, sharing one CaptureShared, and
 * the engine is switched to processing last. A stop joins the threads, hands the applications
 * back, then idles the engine and empties its rings. A start holds the lifecycle mutex, then the
 * driverless mutex, and takes the engine mutex inside them for short stretches. The remaining
 * functions report the status and probe for support.
 */
#include "capture/driverless_session.h"

#include <cmath>
#include <map>

#include "audio/engine/output_stream.h"
#include "capture/call_detection.h"
#include "capture/capture_coordinator.h"
#include "capture/capture_mixer.h"
#include "capture/driverless_log.h"
#include "capture/hand_back.h"
#include "capture/mic_watch.h"
#include "util/json/writer.h"

namespace ondara {

namespace {

// The negated comparison lets NaN give 0 along with negative rates, where a plain `< 0` would let
// it through to lround. 44099.7 gives 44100.
uint32_t engine_rate(float sample_rate) {
  if (!(sample_rate >= 0.0f)) return 0;
  return static_cast<uint32_t>(std::lround(sample_rate));
}

std::optional<unsigned> form_factor_code(const std::string& word) {
  static const std::map<std::string, unsigned> codes = {
      {"headphone", 3}, {"headphones", 3}, {"headset", 5}, {"hands-free", 5}, {"handsfree", 5},
      {"handset", 6},   {"internal", 1},   {"speaker", 1}, {"tv", 1},         {"webcam", 1},
      {"microphone", 1}, {"car", 1},       {"hifi", 1},    {"computer", 1},   {"portable", 1},
      {"earpiece", 1}};
  auto it = codes.find(word);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

// The start's reading of the default output: form factor and rate lines.
std::string read_output(const platform::CaptureLayer& layer, uint32_t& endpoint_rate,
                        std::string& sink) {
  // Without a default output the form stays unknown, which counts as an open output, `sink` is
  // left as it was and the rate stays 0, which makes the start skip its rate comparison.
  std::optional<unsigned> form;
  endpoint_rate = 0;
  if (auto output = layer.default_output()) {
    form = output_form_factor(*output);
    endpoint_rate = output->rate;
    sink = output->name;
  }
  const bool worn = form && (*form == 3 || *form == 5 || *form == 6);
  ear_worn_output().store(worn);
  return "output form factor " + (form ? std::to_string(*form) : std::string("unknown")) + " (" +
         (worn ? "worn on the ears" : "open output") + "); calls " +
         (call_detection_on().load() ? "on the call chain" : "off");
}

// The stream is swapped out under the lock but released after it, so whoever needs the slot does
// not wait for a stream to shut down.
void close_slot(std::mutex& mutex, platform::AudioStreamPtr& slot) {
  platform::AudioStreamPtr old;
  {
    std::lock_guard lock(mutex);
    std::swap(old, slot);
  }
  old.reset();
}

}  // namespace

// The port type counts only when the form factor is not a listed word: an unlisted form factor
// with port type "headset" gives 5, while "speaker" with that port type gives 1. Words must match
// the table exactly, case included.
std::optional<unsigned> output_form_factor(const platform::DefaultOutput& output) {
  if (auto code = form_factor_code(output.form_factor)) return code;
  return form_factor_code(output.port_type);
}

// May be called twice: the first call drops `shared`, so the destructor's call returns at once.
// The threads are joined before the hand-back, since a coordinator still running could take
// applications over again while they are being restored.
void DriverlessSession::stop() {
  if (!shared) return;
  shared->request_stop();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
  const unsigned restored = hand_back_session(*shared);
  set_running_session("");
  log_driverless("stop: restored " + std::to_string(restored) + " app volume(s)");
  shared.reset();
}

Result<void> start_driverless_capture(AudioEngine& audio,
                                      std::shared_ptr<const platform::CaptureLayer> layer) {
  std::lock_guard lifecycle(audio.lifecycle_mutex);
  std::lock_guard lock(audio.driverless_mutex);
  if (audio.driverless) {
    // A session left waiting (a test signal ended with no resume after it)
    // plays again: the tray's resume and a reloaded page start capture.
    std::lock_guard engine(audio.engine->mutex);
    if (audio.engine->state.mode != EngineMode::Processing) {
      reset_processing_state(audio.engine->state);
      audio.engine->state.mode = EngineMode::Processing;
    }
    return {};
  }
  {
    std::lock_guard pinned(audio.output_device_mutex);
    audio.output_device.reset();
  }
  // The slot's old stream is closed before the new one is opened, so the two do not hold the
  // output at the same time.
  close_slot(audio.output_stream_mutex, audio.output_stream);
  auto opened = open_output_stream(audio.devices, audio.engine, audio.output_request({}));
  if (!opened) {
    log_driverless("output stream open FAILED: " + opened.error().text);
    return opened.error();
  }
  // Opening can succeed and still bring no stream. This is read before the move below empties
  // `opened`, and the result is adopted in either case.
  const bool playing = opened->stream != nullptr;
  audio.adopt_output(std::move(*opened));
  if (!playing) {
    log_driverless("output stream open FAILED: " + std::string(kNoSafeOutputText));
    return make_error(std::string(kNoSafeOutputText));
  }
  uint32_t rate = 0;
  {
    std::lock_guard engine(audio.engine->mutex);
    rate = engine_rate(audio.engine->state.sample_rate);
  }
  {
    std::lock_guard engine(audio.engine->mutex);
    reset_processing_state(audio.engine->state);
    audio.engine->state.input_channels = 2;
    audio.engine->state.capture_gain = 1.0f;
    audio.engine->state.dry_lead_drops_on_arrival = true;
  }
  {
    std::lock_guard slot(audio.capture_stream_mutex);
    audio.capture_device.reset();
  }
  close_slot(audio.capture_stream_mutex, audio.capture_stream);
  const uint32_t own_pid = layer->own_pid;
  // Comes after the output is open, so a failed open above is logged at the end of the previous
  // run and leaves that run's lines in the ring.
  start_driverless_log_run();
  clear_coordinator_caches();
  clear_on_call_pids();
  start_mic_watch_once(layer);

  auto shared = std::make_shared<CaptureShared>();
  uint32_t endpoint_rate = 0;
  log_driverless(read_output(*layer, endpoint_rate, shared->engine_sink));
  log_driverless("start: capture " + std::to_string(rate) + " Hz (engine output), endpoint reports " +
                 std::to_string(endpoint_rate) + " Hz, our pid " + std::to_string(own_pid) +
                 ", attenuation -80 dB");
  // 0 means that no rate is known, which is no disagreement. With an endpoint at 44100 and the
  // engine at 48000, the note is logged and capture still runs at 48000.
  if (endpoint_rate != 0 && endpoint_rate != rate) {
    log_driverless("NOTE: endpoint and engine disagree on rate (" + std::to_string(endpoint_rate) +
                   " vs " + std::to_string(rate) +
                   "); capturing at the engine rate, which is what playback consumes");
  }
  shared->layer = layer;
  shared->session = new_session_id();
  shared->own_pid = own_pid;
  shared->undo = audio.undo_journal;
  shared->journal.session = shared->session;
  std::optional<std::filesystem::path> left;
  if (audio.undo_journal) left = audio.undo_journal->folder() / kJournalFile;
  set_running_session(shared->session);
  // Must precede journal_begin: the repair works from the journal the last run left, before this
  // session writes its own.
  const unsigned repaired = restore_app_volumes(*layer, left, shared->session);
  if (repaired > 0) {
    log_driverless("repaired " + std::to_string(repaired) +
                   " app(s) left attenuated by a previous run");
  }
  journal_begin(*shared);

  auto session = std::make_shared<DriverlessSession>();
  session->shared = shared;
  // If the second thread cannot start, the first is already running. stop() joins it, as
  // destroying a joinable thread would end the process, and undoes the session. audio.driverless
  // stays empty, so a later start begins afresh.
  try {
    session->threads.emplace_back(run_capture_coordinator, shared, rate);
    session->threads.emplace_back(run_capture_mixer, shared, audio.engine, rate);
  } catch (const std::system_error& e) {
    session->stop();  // nothing may run without a session that can stop it
    return make_error(std::string("cannot start the capture threads: ") + e.what());
  }
  {
    std::lock_guard engine(audio.engine->mutex);
    // Set only once both threads exist. Until then the mixer appends nothing to the engine's
    // rings.
    audio.engine->state.mode = EngineMode::Processing;
  }
  audio.driverless = std::move(session);
  return {};
}

void stop_driverless_capture(AudioEngine& audio) {
  {
    std::lock_guard lifecycle(audio.lifecycle_mutex);
    // Goes before the rings are cleared: dropping the session joins the mixer, which could
    // otherwise append to them afterwards.
    audio.drop_driverless();
    std::lock_guard engine(audio.engine->mutex);
    EngineState& s = audio.engine->state;
    s.mode = EngineMode::Idle;
    s.dry_lead_drops_on_arrival = false;
    for (SampleRing* ring : {&s.capture_l, &s.capture_r, &s.call_l, &s.call_r}) ring_clear(*ring);
  }
  // Runs after the block above has released the lifecycle and engine mutexes. Its result is
  // ignored, so a failed passthrough does not make the stop fail.
  if (audio.pinned_input_device()) (void)audio.start_passthrough();
}

CaptureStatus driverless_status(AudioEngine& audio) {
  CaptureStatus status;
  std::lock_guard lock(audio.driverless_mutex);
  // Without a session the defaults are returned: inactive, no feedback, 0 sources.
  if (!audio.driverless || !audio.driverless->shared) return status;
  status.active = true;
  status.feedback = audio.driverless->shared->feedback.load();
  std::lock_guard sources(audio.driverless->shared->sources_mutex);
  status.sources = static_cast<unsigned>(audio.driverless->shared->sources.size());
  return status;
}

std::string capture_status_json(const CaptureStatus& status) {
  JsonOut out;
  out.begin_object();
  out.key("active");
  out.boolean(status.active);
  out.key("feedback");
  out.boolean(status.feedback);
  out.key("sources");
  out.u64(status.sources);
  out.end_object();
  return std::move(out.text);
}

bool probe_process_loopback(const platform::CaptureLayer& layer) {
  static std::mutex mutex;
  static std::optional<bool> result;
  // Held during the probe itself, so a second caller waits for the first answer instead of loading
  // the same sink again.
  std::lock_guard lock(mutex);
  if (result) return *result;
  const std::string sink = private_sink_name("probe", layer.own_pid);
  bool supported = false;
  if (auto module = layer.load_private_sink(sink, 48000)) {
    // Loading alone is not enough: a sink that cannot be unloaded again counts as not supported.
    supported = layer.unload_module(*module).ok();
  }
  log_driverless(std::string("capability probe: driverless ") +
                 (supported ? "supported" : "NOT supported"));
  result = supported;
  return supported;
}

}  // namespace ondara
