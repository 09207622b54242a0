// Ondara's entry point: the desktop program when the shell is built; without
// it the engine runs headless on the default output until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/engine/stream_callbacks.h"
#include "platform/audio/pulse_device_layer.h"
#include "util/log.h"

#ifdef ONDARA_HAVE_SHELL
#include "commands/command_context.h"
#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "desktop/analyser.h"
#include "desktop/output_watchdog.h"
#include "desktop/processing_toggle.h"
#include "platform/routing/pulse_routing_layer.h"
#include "routing/routing_restore.h"
#include "routing/volume_watcher.h"
#include "shell/shell.h"
#endif

namespace {

// Head tracking and its repair are not built yet: refuse the two switches
// clearly instead of starting the program.
int refuse_head_tracker_switch(int argc, char** argv) {
  for (const char* wanted : {"--bind-generic-hid", "--install-head-repair"}) {
    for (int i = 0; i < argc; ++i) {
      if (argv[i] && std::string(argv[i]) == wanted) {
        std::fprintf(stderr, "[ondara] %s: head-tracker repair is not available in this build\n",
                     wanted);
        return 1;
      }
    }
  }
  return 0;
}

ondara::Result<std::shared_ptr<ondara::AudioEngine>> create_engine() {
  auto engine = ondara::AudioEngine::create(ondara::platform::make_pulse_device_layer());
  if (!engine) return ondara::make_error("failed to initialise audio engine: " + engine.error_text());
  return engine;
}

#ifdef ONDARA_HAVE_SHELL
// The watchdog over the real engine. Capture restarts through device
// passthrough; the default-output query and the feedback guard belong to the
// driverless capture and endpoint layers, which are not built yet: the query
// counts as failed (never a change) and the guard never trips.
ondara::WatchdogProbes make_watchdog_probes(std::shared_ptr<ondara::AudioEngine> engine) {
  using namespace ondara;
  WatchdogProbes p;
  p.callback_count = [] { return output_callback_count.load(); };
  p.take_stream_error = [] { return output_stream_failed.exchange(false); };
  p.processing = [engine] { return engine->mode() == EngineMode::Processing; };
  p.queued_frames = [engine] {
    std::lock_guard<std::mutex> lock(engine->engine->mutex);
    return ring_size(engine->engine->state.capture_l);
  };
  p.feedback_tripped = [] { return false; };
  p.default_output = [] { return std::optional<std::string>(); };
  p.restart = [engine] { return start_capture(*engine); };
  p.log_driverless = [](const std::string& line) { log_line("[ondara/driverless] " + line); };
  p.log_stderr = [](const std::string& line) { log_line(line); };
  return p;
}

int run_desktop_program(int argc, char** argv) {
  using namespace ondara;
  CommandRuntime runtime = make_command_runtime();
  std::shared_ptr<AudioEngine> engine;
  auto routing =
      std::make_shared<const platform::RoutingLayer>(platform::make_pulse_routing_layer());
  auto routing_restore = std::make_shared<RoutingRestore>();
  std::unique_ptr<DefaultVolumeWatcher> volume_watcher;
  shell::ShellHooks hooks;
  // After the single-instance check, so a second launch never opens audio.
  hooks.start_backend = [&engine]() -> Result<void> {
    auto created = create_engine();
    if (!created) return created.error();
    engine = *created;
    return {};
  };
  hooks.make_command_handler = [&](const AppHandle& app) {
    auto context = std::make_shared<CommandContext>();
    context->managed.engine = engine;
    context->managed.routing_restore = routing_restore;
    context->routing = routing;
    context->app = std::make_shared<const AppHandle>(app);
    context->devices = std::make_shared<const platform::AudioDeviceLayer>(engine->devices);
    return make_command_handler(CommandDispatcher{context, &runtime});
  };
  hooks.on_setup = [&engine, &routing, &volume_watcher](const AppHandle& app) {
    if (!start_analyser_thread(app, engine->engine)) {
      std::fputs("failed to spawn analyser thread\n", stderr);
      std::abort();
    }
    if (!start_output_watchdog(make_watchdog_probes(engine))) {
      std::fputs("failed to spawn the output watchdog thread\n", stderr);
      std::abort();
    }
    auto watcher = start_default_volume_watcher(app, routing);
    if (!watcher) {
      std::fputs("failed to spawn the default-volume watcher thread\n", stderr);
      std::abort();
    }
    volume_watcher = std::move(watcher).value();
  };
  // Threads that emit through the application handle end before the shell
  // goes; the armed output is made default again.
  hooks.on_exit_request = [&volume_watcher, &routing, &routing_restore] {
    if (volume_watcher) stop_default_volume_watcher(*volume_watcher);
    (void)restore_default_output(*routing_restore, *routing);
  };
  // The tray's pause item and middle click; the sound-server work runs off the
  // event loop.
  hooks.on_pause_toggle = [&engine](const AppHandle& app) {
    std::thread([engine, app] { toggle_processing(app, *engine); }).detach();
  };
  int code = shell::run_desktop(argc, argv, hooks);
  command_runtime_shutdown(runtime);
  log_flush();
  return code;
}
#else
int run_headless() {
  // Blocked before any thread exists, so every thread inherits the mask and
  // sigwait below receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto engine = create_engine();
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error_text().c_str());
    return 1;
  }
  ondara::log_line(
      "[ondara] headless: no desktop shell in this build, playing silence on the default output");
  int received = 0;
  sigwait(&stop_signals, &received);
  ondara::log_flush();
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (int code = refuse_head_tracker_switch(argc, argv)) return code;
#ifdef ONDARA_HAVE_SHELL
  return run_desktop_program(argc, argv);
#else
  return run_headless();
#endif
}
