// Ondara's entry point: the desktop program when the shell is built; without
// it the engine runs headless on the default output until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/stream_callbacks.h"
#include "platform/audio/pulse_device_layer.h"
#include "util/log.h"

#ifdef ONDARA_HAVE_SHELL
#include "commands/command_context.h"
#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "desktop/analyser.h"
#include "desktop/engine_watchdog.h"
#include "desktop/exit_hand_back.h"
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
  (*engine)->start_content_tagger();
  return engine;
}

#ifdef ONDARA_HAVE_SHELL
int run_desktop_program(int argc, char** argv) {
  using namespace ondara;
  CommandRuntime runtime = make_command_runtime();
  std::shared_ptr<AudioEngine> engine;
  auto routing =
      std::make_shared<const platform::RoutingLayer>(platform::make_pulse_routing_layer());
  auto routing_restore = std::make_shared<RoutingRestore>();
  // The level analyser, the output watchdog and the default-volume watcher;
  // stopping joins them.
  std::vector<PeriodicThread> background;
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
  hooks.on_setup = [&engine, &background, &routing](const AppHandle& app) {
    Result<PeriodicThread> analyser = start_analyser_thread(app, engine->engine);
    if (!analyser) {
      std::fputs("failed to spawn analyser thread\n", stderr);
      std::abort();
    }
    background.push_back(std::move(*analyser));
    Result<PeriodicThread> watchdog =
        start_output_watchdog(make_engine_watchdog_probes(engine, routing));
    if (!watchdog) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", watchdog.error_text().c_str());
      std::abort();
    }
    background.push_back(std::move(*watchdog));
    Result<PeriodicThread> volume_watcher = start_default_volume_watcher(app, routing);
    if (!volume_watcher) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", volume_watcher.error_text().c_str());
      std::abort();
    }
    background.push_back(std::move(*volume_watcher));
  };
  // The tray's pause item and middle click: the sound-server work runs on the
  // blocking pool, off the event loop, and ends with the runtime.
  hooks.on_pause_toggle = [&engine, &runtime](const AppHandle& app) {
    command_runtime_post(runtime, CommandPool::blocking,
                         [engine, app] { toggle_processing(app, *engine); });
  };
  // Every exit request: hand system state back before the loop ends.
  hooks.on_exit_request = [&engine, &routing, &routing_restore] {
    if (engine) hand_back_at_exit(*engine);
    // The output armed before routing through the cable; a failure is ignored.
    (void)restore_default_output(*routing_restore, *routing);
  };
  // Nothing may use the shell or the engine once the loop has ended: the
  // threads that hold them stop first.
  hooks.on_loop_ended = [&background, &runtime] {
    background.clear();
    command_runtime_shutdown(runtime);
  };
  int code = shell::run_desktop(argc, argv, hooks);
  background.clear();
  command_runtime_shutdown(runtime);
  // The last holder: closing the streams waits for their callbacks, so no
  // lock is held here.
  if (engine) {
    engine->stop_passthrough();
    engine.reset();
  }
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
