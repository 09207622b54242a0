// ondara-console: the engine without a window, driven by named commands on
// standard input, one JSON line per command; answers go to standard output
// one JSON line each, engine log lines to standard error. It runs the same
// dispatcher the desktop shell installs. The line format is described in
// src/commands/console.h.
//
//   ondara-console [--simulated]
//
// --simulated plays on an in-memory device layer (one output, one input)
// instead of the sound server.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "audio/engine/audio_engine.h"
#include "commands/console.h"
#include "commands/dispatch.h"
#include "platform/audio/pulse_device_layer.h"
#include "platform/audio/simulated_device_layer.h"
#include "platform/routing/pulse_routing_layer.h"
#include "platform/routing/simulated_routing_layer.h"
#include "routing/routing_restore.h"
#include "util/log.h"
#include "util/paths.h"

namespace {

using namespace ondara;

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

// The console has no windows and no event loop: window requests are refused
// with a text that says so.
std::shared_ptr<AppHandle> console_app() {
  auto app = std::make_shared<AppHandle>();
  app->post_to_main = [](std::function<void()>) -> Result<void> {
    return make_error("no event loop: the console has no windows");
  };
  app->emit = [](const std::string&, const std::string&) -> Result<void> { return {}; };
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

  auto layer = std::make_shared<platform::AudioDeviceLayer>(
      simulated ? simulated_layer() : platform::make_pulse_device_layer());
  auto engine = AudioEngine::create(*layer);
  if (!engine) {
    std::fprintf(stderr, "failed to initialise audio engine: %s\n", engine.error_text().c_str());
    return 1;
  }
  (*engine)->start_content_tagger();

  auto context = std::make_shared<CommandContext>();
  context->managed.engine = *engine;
  context->managed.routing_restore = std::make_shared<RoutingRestore>();
  context->routing = std::make_shared<const platform::RoutingLayer>(
      simulated ? simulated_routing_layer() : platform::make_pulse_routing_layer());
  context->app = console_app();
  context->devices = layer;
  CommandRuntime runtime = make_command_runtime();
  const CommandHandler handler = make_command_handler({context, &runtime});

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Result<ConsoleRequest> request = parse_console_line(line);
    const std::string out = request ? run_console_request(handler, std::move(request).value())
                                    : console_error_line(request.error_text());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  command_runtime_shutdown(runtime);
  context.reset();
  engine->reset();
  log_flush();
  return 0;
}
