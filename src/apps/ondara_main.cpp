// Ondara's entry point: the desktop program when the shell is built; without
// it the program runs headless: it opens the default output and plays silence
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifdef ONDARA_HAVE_SHELL
#include <memory>

#include "commands/command_context.h"
#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "shell/shell.h"
#else
#include "platform/audio/pulse_device_layer.h"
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

#ifdef ONDARA_HAVE_SHELL
int run_desktop_program(int argc, char** argv) {
  ondara::CommandRuntime runtime = ondara::make_command_runtime();
  ondara::shell::ShellHooks hooks;
  hooks.make_command_handler = [&runtime](const ondara::AppHandle& app) {
    auto context = std::make_shared<ondara::CommandContext>();
    context->app = std::make_shared<const ondara::AppHandle>(app);
    return ondara::make_command_handler(ondara::CommandDispatcher{context, &runtime});
  };
  int code = ondara::shell::run_desktop(argc, argv, hooks);
  ondara::command_runtime_shutdown(runtime);
  return code;
}
#else
int fail(const std::string& text) {
  std::fprintf(stderr, "[ondara] headless: %s\n", text.c_str());
  return 1;
}

int run_headless() {
  using namespace ondara::platform;
  // Block the stop signals before any thread exists, so that every thread
  // inherits the mask and sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const AudioDeviceLayer layer = make_pulse_device_layer();
  auto device = layer.default_device(DeviceDirection::Output);
  if (!device) return fail(device.error_text());
  if (!*device) return fail("no default output device");
  auto config = layer.default_config(**device, DeviceDirection::Output);
  if (!config) return fail(config.error_text());
  OutputCallback silence = std::function<void(float*, size_t)>(
      [](float* out, size_t samples) { std::memset(out, 0, samples * sizeof(float)); });
  auto stream =
      layer.build_output_stream(**device, *config, std::move(silence), [](const std::string&) {});
  if (!stream) return fail(stream.error_text());
  if (auto started = (*stream)->start(); !started) return fail(started.error_text());

  std::fprintf(stderr,
               "[ondara] headless: playing silence on '%s' (%u Hz, %u channels) until "
               "interrupted; the desktop shell is not built yet\n",
               (*device)->friendly_name.value_or((*device)->id).c_str(), config->sample_rate,
               static_cast<unsigned>(config->channels));
  int received = 0;
  sigwait(&stop_signals, &received);
  std::fprintf(stderr, "[ondara] headless: stopping\n");
  (*stream)->close();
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
