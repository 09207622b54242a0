#pragma once
// AudioEngine: the process-wide audio object. It owns the engine state (behind
// the one engine mutex), the running output and capture streams and the
// pinned device names, each behind its own small mutex.
//
// Lock order: the lifecycle lock, then one member mutex at a time, then the
// engine mutex; never a member mutex while the engine mutex is held. Streams
// are closed only while no mutex but the lifecycle lock is held, because
// closing waits for callbacks that take the engine mutex.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/analysis/content_tags.h"
#include "audio/engine/engine_state.h"
#include "audio/engine/output_stream.h"
#include "platform/audio/device_layer.h"
#include "platform/capture/capture_layer.h"
#include "util/result.h"

namespace ondara {

class TaggerThread;
struct DriverlessSession;
class UndoJournal;

struct AudioEngine {
  platform::AudioDeviceLayer devices;
  EngineHandle engine;

  // Serialises starting, stopping and resuming capture.
  std::mutex lifecycle_mutex;

  std::mutex output_stream_mutex;
  platform::AudioStreamPtr output_stream;
  std::optional<std::string> output_device_id;  // where output_stream plays
  bool output_preferred = true;  // false while a stand-in plays (see OutputChoice)
  std::string output_note;       // the last stand-in line logged
  std::mutex capture_stream_mutex;
  platform::AudioStreamPtr capture_stream;
  std::optional<platform::AudioDevice> capture_device;  // what capture_stream reads
  std::mutex input_device_mutex;
  std::optional<std::string> input_device;  // pinned input; none = default
  std::mutex output_device_mutex;
  std::optional<std::string> output_device;  // pinned output; none = default
  // The running per-application capture (src/capture), if any. Dropping it
  // stops its threads and hands the applications back; its mutex is taken
  // after the lifecycle lock and is held for a whole start or drop.
  std::mutex driverless_mutex;
  std::shared_ptr<DriverlessSession> driverless;
  // What per-application capture runs over; none leaves it unsupported.
  std::shared_ptr<const platform::CaptureLayer> capture_layer;
  // The output armed to be made default again at exit, the first stand-in
  // when the wanted output cannot be played; none when unset.
  std::function<std::optional<std::string>()> armed_restore_output;
  // Where capture records what it moved, so a crash can be undone; none
  // keeps the record in memory only.
  std::shared_ptr<UndoJournal> undo_journal;
  // The content tagger's latest result (its own mutex, never the engine's),
  // and its thread, stopped and joined when the engine goes.
  std::shared_ptr<TagSlot> tag_slot = std::make_shared<TagSlot>();
  std::unique_ptr<TaggerThread> tagger;

  AudioEngine();
  ~AudioEngine();

  // Builds the engine and opens the output stream on the default output
  // device. Fails with the output stream's text ("no default output device",
  // a device-layer error, "unsupported output sample format").
  static Result<std::shared_ptr<AudioEngine>> create(platform::AudioDeviceLayer devices);

  // Chooses the capture source (the pinned input, else the virtual cable's
  // capture side, else the default input), reopens the output stream on the
  // output choose_output picks for it, opens the capture stream at the
  // output's rate and enters Processing. On failure the previous capture
  // stream and mode stay as they were; with no safe output it fails with
  // kNoSafeOutputText and plays nothing.
  Result<void> start_passthrough();
  // Stops per-application capture when it runs (under the lifecycle lock).
  void drop_driverless();
  // Closes the capture stream and enters Idle; the output keeps playing
  // silence. Cannot fail.
  void stop_passthrough();
  // After a test signal has ended (mode Idle) with a capture path still open
  // (the capture stream or a per-application session): clears the rings and
  // returns to Processing. Otherwise changes nothing.
  void resume_after_test();

  // The loudness guard's switch and strength (0…1, clamped: +18 dB of
  // headroom at 0 down to +6 dB at 1); logs the new setting.
  void set_loud_guard(bool enabled, float strength);

  void set_input_device(std::optional<std::string> name);
  void set_output_device(std::optional<std::string> name);
  std::optional<std::string> pinned_input_device();
  std::optional<std::string> pinned_output_device();

  EngineMode mode();

  // What the output opener is asked for: the pin, the armed restore output
  // and `capture`.
  OutputRequest output_request(std::optional<platform::AudioDevice> capture);
  // Puts a newly opened output into the slot, closing the old one after the
  // slot's mutex is released; a stand-in's line is logged once.
  void adopt_output(OpenedOutput opened);
  // While a stand-in plays (or nothing does): whether the wanted output could
  // be played again. Lists the devices only then.
  bool preferred_output_back();

  // Starts the content tagger thread "ondara-tagger" on the model built into
  // the program; once a second it tags the captured audio into tag_slot.
  // When ONNX Runtime or the model cannot be loaded it logs one line and the
  // program runs without tags.
  void start_content_tagger();
};

}  // namespace ondara
