// Ondara's entry point. Until the desktop shell is built the program runs
// headless: the engine starts on the default output, plays silence and runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>

#include "audio/engine/audio_engine.h"
#include "platform/audio/pulse_device_layer.h"
#include "util/log.h"

int main() {
  // Blocked before any thread exists, so every thread inherits the mask and
  // sigwait below receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto engine = ondara::AudioEngine::create(ondara::platform::make_pulse_device_layer());
  if (!engine) {
    std::fprintf(stderr, "failed to initialise audio engine: %s\n", engine.error_text().c_str());
    return 1;
  }
  ondara::log_line(
      "[ondara] headless: no desktop shell yet, playing silence on the default output");

  int received = 0;
  sigwait(&stop_signals, &received);
  ondara::log_flush();
  return 0;
}
