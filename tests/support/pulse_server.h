#pragma once
// A private PulseAudio server for integration tests, with helpers to load null
// sinks and the program's virtual cable, play a signal into a sink as a
// separate process (pacat) and record what reaches a source (parec).
// See tests/support/README.md.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/device_layer.h"
#include "util/result.h"

namespace ondara::test {

// A running server. Destroying it stops the process (by pid) and removes its
// folder.
struct PulseServer {
  pid_t pid = -1;           // pulseaudio, or pipewire-pulse
  std::vector<pid_t> helpers;  // PipeWire: the session bus, pipewire, WirePlumber
  bool pipewire = false;
  std::string dir;          // private HOME, XDG_RUNTIME_DIR and config live here
  std::string socket_path;  // the native protocol socket
  // Record streams that keep null sinks on a short clock; closed with the
  // server.
  mutable std::mutex keepers_mutex;
  mutable std::vector<platform::AudioStreamPtr> keepers;

  PulseServer() = default;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  std::string address() const { return "unix:" + socket_path; }
};

// Starts `pulseaudio` with no default modules and only an anonymous native
// socket, or, when ONDARA_TEST_SOUND_SERVER is "pipewire", PipeWire with
// WirePlumber and pipewire-pulse (pipewire_server.h); returns once a client
// can connect.
Result<std::unique_ptr<PulseServer>> start_pulse_server(
    std::chrono::milliseconds ready_within = std::chrono::milliseconds(5000));
void stop_pulse_server(PulseServer& server);
// Whether this run's servers are PipeWire (ONDARA_TEST_SOUND_SERVER).
bool pipewire_requested();

// A layer bound to this server.
platform::AudioDeviceLayer pulse_layer(const PulseServer& server);

// Any module, arguments as the server reads them. Answers the module index.
Result<uint32_t> load_module(const PulseServer& server, const std::string& module,
                             const std::string& arguments);
Result<void> unload_module(const PulseServer& server, uint32_t index);

// Quoting for module arguments: `key=value` becomes `key='value'` with
// backslash escapes, so values may hold spaces and quotes.
std::string module_argument(std::string_view key, std::string_view value);
// A property list with one property (any text), for use as a module argument
// value such as sink_properties.
std::string property_list(std::string_view key, std::string_view value);

struct NullSinkOptions {
  uint32_t rate = 48000;
  uint16_t channels = 2;
  std::string format = "float32le";  // any PulseAudio sample format name
  std::string properties;  // more sink properties, e.g. "device.bus=usb" for a real-looking sink
};

struct NullSink {
  std::string name;  // sink name; its monitor is `name + ".monitor"`
  // PA_INVALID_INDEX for a sink made by create_pipewire_sink
  uint32_t module = 0;
  std::string monitor() const { return name + ".monitor"; }
};

// A null sink named `name` whose description is `description` (none: the
// server's own). An idle null sink renders blocks of up to 2 s, so the first
// data of a new stream could take that long, and the server may switch an
// idle sink's rate under a new stream. So a record stream that cannot be moved
// is kept on the monitor and the sink's clock restarted once: the sink then
// runs on a 10 ms clock from the start, and its rate stays as loaded.
Result<NullSink> load_null_sink(const PulseServer& server, const std::string& name,
                                const std::optional<std::string>& description,
                                const NullSinkOptions& options = {});

// Kept for older callers: sinks made by load_null_sink already run on a
// short clock, so this only checks that the sink exists.
Result<void> restart_sink_clock(const PulseServer& server, const std::string& sink);

// The program's virtual cable: a null sink described `render_name` and a
// source remapped from its monitor described `capture_name`.
struct VirtualCable {
  NullSink sink;
  std::string source;  // the remapped source's name
  uint32_t source_module = 0;
};
Result<VirtualCable> load_virtual_cable(const PulseServer& server,
                                        const std::string& render_name = "Ondara Audio",
                                        const std::string& capture_name = "Ondara Audio",
                                        const std::string& sink_name = "ondara_cable");

// A source that hears nothing, standing in for a microphone: PulseAudio's
// null source; pipewire-pulse has none and makes a virtual source instead.
Result<uint32_t> load_null_source(const PulseServer& server, const std::string& name);
// Has the server close every other connection this process holds to it;
// answers how many. (pipewire-pulse cannot load a second native socket, which
// could otherwise be unloaded to the same end.)
Result<size_t> drop_own_clients(const PulseServer& server);
Result<void> set_default_sink(const PulseServer& server, const std::string& name);
Result<void> set_default_source(const PulseServer& server, const std::string& name);

// Plays interleaved float samples into a sink from a separate `pacat`
// process (its pid is the sink input's application.process.id), repeating
// them until stopped. Stops on destruction.
struct Player {
  pid_t pid = -1;
  int pipe_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread feeder;

  Player() = default;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();
};
struct PlayOptions {
  uint32_t rate = 48000;
  uint16_t channels = 2;
  bool repeat = true;
  std::string application_name = "ondara-test-player";
  // The player's own buffer. A short one hears the player's scheduling on a
  // loaded machine as gaps in what reaches the sink.
  uint32_t latency_msec = 20;
  std::string program = "pacat";  // a copy of pacat under another name
  // More stream properties, each "KEY=VALUE".
  std::vector<std::string> properties{};
};
Result<std::unique_ptr<Player>> play_into_sink(const PulseServer& server, const std::string& sink,
                                               std::vector<float> interleaved,
                                               const PlayOptions& options = {});
void stop_player(Player& player);

// Records float samples from a source with `parec` until `frames` frames
// have arrived, counting from `settle` frames after the first sample whose
// magnitude exceeds `threshold` (0: from the first frame). Fails when that takes longer than
// `deadline`: a silent source, or a signal that never arrives.
struct RecordOptions {
  uint32_t rate = 48000;
  uint16_t channels = 2;
  size_t frames = 48000 / 5;
  float threshold = 0.01f;
  size_t settle = 0;
  std::chrono::milliseconds deadline{5000};
  // Called once, from the recording thread, when the first frame kept has
  // arrived.
  std::function<void()> on_first_kept{};
};
Result<std::vector<float>> record_source(const PulseServer& server, const std::string& source,
                                         const RecordOptions& options = {});

// A test with its own server, started in SetUp and stopped in TearDown.
// PULSE_SERVER points at it meanwhile, so code that makes its own layer (or
// runs pactl) talks to it too.
class PulseServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<PulseServer> server;
  platform::AudioDeviceLayer layer;

 private:
  std::optional<std::string> saved_pulse_server_;
};

}  // namespace ondara::test
