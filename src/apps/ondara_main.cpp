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
#include "platform/capture/pulse_capture_layer.h"
#include "head/repair_switches.h"
#include "undo/program_journal.h"
#include "util/log.h"
#include "util/memory.h"
#include "util/paths.h"

#ifdef ONDARA_HAVE_SHELL
#include "commands/command_context.h"
#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "desktop/analyser.h"
#include "desktop/atomic_file.h"
#include "desktop/engine_watchdog.h"
#include "head/head_tracker.h"
#include "desktop/exit_hand_back.h"
#include "desktop/processing_toggle.h"
#include "capture/hand_back.h"
#include "platform/media_session/mpris_media_session.h"
#include "platform/routing/pulse_routing_layer.h"
#include "remote/remote_state.h"
#include "routing/routing_restore.h"
#include "routing/volume_watcher.h"
#include "shell/shell.h"
#endif

namespace {

ondara::Result<std::shared_ptr<ondara::AudioEngine>> create_engine() {
  auto engine = ondara::AudioEngine::create(ondara::platform::make_pulse_device_layer());
  if (!engine) return ondara::make_error("failed to initialise audio engine: " + engine.error_text());
  (*engine)->capture_layer = std::make_shared<const ondara::platform::CaptureLayer>(
      ondara::platform::make_pulse_capture_layer());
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
  auto remote_state = std::make_shared<RemoteState>();
  std::shared_ptr<UndoJournal> journal;
  auto media_session =
      std::make_shared<const platform::MediaSessionLayer>(platform::make_mpris_media_session());
  // Stopped and joined before the engine goes (its threads turn the engine's scene).
  auto head_tracker = std::make_shared<head::HeadTracker>(head::real_tracker_system());
  // The level analyser, the output watchdog and the default-volume watcher;
  // stopping joins them.
  std::vector<PeriodicThread> background;
  shell::ShellHooks hooks;
  // After the single-instance check, so a second launch never opens audio.
  hooks.start_backend = [&engine, &routing, &routing_restore, &journal]() -> Result<void> {
    // What a dead run left changed goes back before anything routes, and
    // the temporary files of its interrupted writes go.
    replay_left_program_journal(routing);
    for (auto dir : {app_data_dir(), app_state_dir()})
      if (dir) remove_stale_temp_files(*dir);
    if (auto opened = open_program_journal()) {
      journal = *opened;
      routing_restore->journal = journal;
    } else {
      log_line("[ondara] undo journal unavailable: " + opened.error_text());
    }
    auto created = create_engine();
    if (!created) return created.error();
    engine = *created;
    engine->undo_journal = journal;
    engine->armed_restore_output = [routing_restore] {
      return armed_routing_restore(*routing_restore);
    };
    return {};
  };
  hooks.make_command_handler = [&](const AppHandle& app) {
    auto context = std::make_shared<CommandContext>();
    context->managed.engine = engine;
    context->managed.routing_restore = routing_restore;
    context->managed.head_tracker = head_tracker;
    context->routing = routing;
    context->capture = engine->capture_layer;
    context->media_session = media_session;
    context->managed.remote_state = remote_state;
    context->app = std::make_shared<const AppHandle>(app);
    context->devices = std::make_shared<const platform::AudioDeviceLayer>(engine->devices);
    return make_command_handler(CommandDispatcher{context, &runtime});
  };
  // The setup's order: the hand-back and the analyser before the tray, the
  // default-volume watcher after it, the output watchdog last.
  auto spawned = [&background](Result<PeriodicThread> thread) {
    if (!thread) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", thread.error_text().c_str());
      std::abort();
    }
    background.push_back(std::move(*thread));
  };
  hooks.on_setup = [&engine, &background](const AppHandle& app) {
    // Applications an earlier run left captured go back first.
    restore_left_captured_at_start(engine->capture_layer);
    Result<PeriodicThread> analyser = start_analyser_thread(app, engine->engine);
    if (!analyser) {
      std::fputs("failed to spawn analyser thread\n", stderr);
      std::abort();
    }
    background.push_back(std::move(*analyser));
  };
  hooks.on_tray_built = [&routing, spawned](const AppHandle& app) {
    spawned(start_default_volume_watcher(app, routing));
  };
  hooks.on_setup_done = [&engine, &routing, spawned](const AppHandle&) {
    spawned(start_output_watchdog(make_engine_watchdog_probes(engine, routing)));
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
  // A clean end: the guardian goes without replaying (anything not handed
  // back stays in the journal for the next start).
  if (journal) journal->finish();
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
  if (int code = ondara::run_program_guardian_if_asked(argc, argv); code >= 0) return code;
  if (auto code = ondara::head::run_head_repair_switch(argc, argv)) return *code;
  ondara::give_large_blocks_back_at_once();
#ifdef ONDARA_HAVE_SHELL
  return run_desktop_program(argc, argv);
#else
  return run_headless();
#endif
}
