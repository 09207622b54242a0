#pragma once
// A driverless capture session: every other application's audio taken over
// through private sinks, with no virtual cable. The session lives in
// AudioEngine::driverless; dropping it stops its coordinator, mixer and
// capture threads and hands every application back to its own output.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "capture/capture_shared.h"

namespace ondara {

struct DriverlessSession {
  std::vector<std::thread> threads;  // the coordinator, then the mixer
  std::shared_ptr<CaptureShared> shared;

  DriverlessSession() = default;
  DriverlessSession(const DriverlessSession&) = delete;
  DriverlessSession& operator=(const DriverlessSession&) = delete;
  ~DriverlessSession() { stop(); }
  // Joins the threads, hands every application back, logs the count.
  void stop();
};

// Starts a session on the default output. When one runs it only makes sure
// the engine processes it (a session left idle after a test plays again).
// Fails with the output's own text when the output cannot be opened.
Result<void> start_driverless_capture(AudioEngine& audio,
                                      std::shared_ptr<const platform::CaptureLayer> layer);
// Drops the session, idles the engine, and restarts passthrough when an
// input device is pinned.
void stop_driverless_capture(AudioEngine& audio);

struct CaptureStatus {
  bool active = false;
  bool feedback = false;
  unsigned sources = 0;
};
CaptureStatus driverless_status(AudioEngine& audio);
// {"active":…,"feedback":…,"sources":…}
std::string capture_status_json(const CaptureStatus& status);

// Whether the server supports capture: it answers and a private sink loads
// and unloads. Asked once per process; later calls give the first answer.
bool probe_process_loopback(const platform::CaptureLayer& layer);

// The form factor the default output reports as a number (headphones 3,
// headset and hands-free 5, handset 6, other known words 1); none when
// unknown.
std::optional<unsigned> output_form_factor(const platform::DefaultOutput& output);

}  // namespace ondara
