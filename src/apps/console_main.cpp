// ondara-console: the engine without a window, driven by named commands on
// standard input, one JSON line per command; answers go to standard output
// one JSON line each, engine log lines to standard error. It runs the same
// dispatcher the desktop shell installs. The line format is described in
// src/commands/console.h.
//
//   ondara-console [--simulated]
//
// Window events the engine emits are printed as lines of their own (see
// console.h), from whichever thread emits them.
//
// --simulated plays on an in-memory device layer (one output, one input)
// instead of the sound server.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine/audio_engine.h"
#include "commands/command_limits.h"
#include "commands/console.h"
#include "head/head_tracker.h"
#include "commands/dispatch.h"
#include "platform/audio/pulse_device_layer.h"
#include "platform/audio/simulated_device_layer.h"
#include "platform/capture/pulse_capture_layer.h"
#include "platform/capture/simulated_capture_layer.h"
#include "platform/media_session/mpris_media_session.h"
#include "platform/media_session/simulated_media_session.h"
#include "platform/routing/pulse_routing_layer.h"
#include "platform/routing/simulated_routing_layer.h"
#include "remote/remote_state.h"
#include "routing/routing_restore.h"
#include "undo/program_journal.h"
#include "util/log.h"
#include "util/memory.h"
#include "util/paths.h"

namespace {

using namespace ondara;

// Lines longer than this hand their memory back after their answer.
constexpr size_t kLongLine = 64 * 1024;

platform::AudioDeviceLayer simulated_layer() {
  auto audio = platform::make_simulated_audio();
  platform::add_device(*audio, {"simulated-output", platform::DeviceDirection::Output,
                                "Simulated Output", "simulated-output"});
  platform::add_device(*audio, {"simulated-input", platform::DeviceDirection::Input,
                                "Simulated Input", "simulated-input"});
  platform::set_default_device(*audio, platform::DeviceDirection::Output, "simulated-output");
  platform::set_default_device(*audio, platform::DeviceDirection::Input, "simulated-input");
  return platform::make_simulated_device_layer(audio);
}

// The simulated output as a render endpoint, so the routing commands answer.
platform::RoutingLayer simulated_routing_layer() {
  auto routing = platform::make_simulated_routing();
  platform::SimulatedSink sink;
  sink.sink = {"simulated-output", "Simulated Output", "", "", "abstract"};
  platform::add_sink(*routing, sink);
  return platform::make_simulated_routing_layer(routing);
}

// A simulated server whose one output is the simulated output.
platform::CaptureLayer simulated_capture_layer() {
  auto sim = std::make_shared<platform::SimulatedCapture>();
  sim->add_sink("simulated-output");
  return platform::make_simulated_capture_layer(sim, static_cast<uint32_t>(getpid()));
}

// Answers and events come from different threads: one line at a time.
void print_line(const std::string& line) {
  static std::mutex output;
  std::lock_guard lock(output);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The console has no windows and no event loop: window requests are refused
// with a text that says so; events are printed.
std::shared_ptr<AppHandle> console_app() {
  auto app = std::make_shared<AppHandle>();
  app->post_to_main = [](std::function<void()>) -> Result<void> {
    return make_error("no event loop: the console has no windows");
  };
  app->emit = [](const std::string& event, const std::string& payload) -> Result<void> {
    print_line(console_event_line(event, payload));
    return {};
  };
  app->app_data_dir = [] {
    auto dir = ondara::app_data_dir();
    return dir ? *dir : std::filesystem::path();
  };
  app->app_local_data_dir = [] {
    auto dir = ondara::app_state_dir();
    return dir ? *dir : std::filesystem::path();
  };
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = run_program_guardian_if_asked(argc, argv); code >= 0) return code;
  bool simulated = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--simulated") {
      simulated = true;
    } else {
      std::fprintf(stderr, "usage: ondara-console [--simulated]\n");
      return 2;
    }
  }
  log_start();
  give_large_blocks_back_at_once();

  auto routing = std::make_shared<const platform::RoutingLayer>(
      simulated ? simulated_routing_layer() : platform::make_pulse_routing_layer());
  auto restore = std::make_shared<RoutingRestore>();
  // Against the sound server the armed output is journaled like the desktop
  // program's: a dead run's is handed back first, a crash is guarded.
  if (!simulated) {
    replay_left_program_journal(routing);
    if (auto journal = open_program_journal()) restore->journal = *journal;
  }

  auto layer = std::make_shared<platform::AudioDeviceLayer>(
      simulated ? simulated_layer() : platform::make_pulse_device_layer());
  auto engine = AudioEngine::create(*layer);
  if (!engine) {
    std::fprintf(stderr, "failed to initialise audio engine: %s\n", engine.error_text().c_str());
    return 1;
  }
  (*engine)->start_content_tagger();

  (*engine)->capture_layer = std::make_shared<const platform::CaptureLayer>(
      simulated ? simulated_capture_layer() : platform::make_pulse_capture_layer());
  (*engine)->undo_journal = restore->journal;
  (*engine)->armed_restore_output = [restore] { return armed_routing_restore(*restore); };
  auto context = std::make_shared<CommandContext>();
  context->managed.engine = *engine;
  context->capture = (*engine)->capture_layer;
  context->managed.routing_restore = restore;
  context->managed.remote_state = std::make_shared<RemoteState>();
  context->routing = routing;
  context->media_session = std::make_shared<const platform::MediaSessionLayer>(
      simulated ? platform::make_simulated_media_session(
                      std::make_shared<platform::SimulatedMediaSession>())
                : platform::make_mpris_media_session());
  context->managed.head_tracker = std::make_shared<head::HeadTracker>(head::real_tracker_system());
  context->app = console_app();
  context->devices = layer;
  CommandRuntime runtime = make_command_runtime();
  const CommandHandler handler = make_command_handler({context, &runtime});

  std::string line;
  size_t length = 0;
  while (read_console_line(std::cin, line, length)) {
    if (length <= kMaxCommandTextBytes && line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    Result<ConsoleRequest> request = length > kMaxCommandTextBytes
                                         ? Result<ConsoleRequest>(make_error(command_text_too_long_text(length)))
                                         : parse_console_line(line);
    const std::string out = request ? run_console_request(handler, std::move(request).value())
                                    : console_error_line(request.error_text());
    print_line(out);
    // A long line's memory goes back to the system, not to the next line.
    if (line.capacity() > kLongLine) std::string().swap(line);
  }

  command_runtime_shutdown(runtime);
  context.reset();
  // Captured applications go back to their own outputs.
  (*engine)->drop_driverless();
  engine->reset();
  // The end of input ends the console like a quit ends the desktop program:
  // the armed output is made the default again.
  (void)restore_default_output(*restore, *routing);
  if (restore->journal) restore->journal->finish();
  log_flush();
  return 0;
}
