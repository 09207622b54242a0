/*
 * Starts a private sound server, PulseAudio or PipeWire by environment variable, and gives tests
 * the means to shape it: load and unload devices, set defaults, drop clients, play samples into a
 * sink and record from a source. Control helpers open a connection of their own, send a request
 * and wait for its callback; playing and recording instead run a child program and exchange raw
 * float samples with it through a pipe. PulseServer owns the processes, the temporary folder and
 * the streams that keep sinks running. Where PipeWire acknowledges a change before it takes
 * effect, the helpers retry or poll.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/audio/pulse/control.h"
#include "platform/audio/pulse/devices.h"
#include "platform/audio/pulse_device_layer.h"
#include "support/child_process.h"
#include "support/pipewire_server.h"

namespace ondara::test {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

platform::PulseLayerOptions options_for(const PulseServer& server) {
  platform::PulseLayerOptions options;
  options.server = server.address();
  options.client_name = "ondara-tests";
  return options;
}

// A new connection for each call, which lives only as long as the caller keeps the returned
// object.
Result<std::unique_ptr<platform::pulse::Control>> connect(const PulseServer& server) {
  return platform::pulse::connect_control(options_for(server));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts a backslash before each backslash and each `quote`; with a single quote, it's becomes
// it\'s.
std::string escaped(std::string_view value, char quote) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == quote) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Without this, writing to a player that has exited would kill the test process instead of making
// write fail. It holds for the whole process; the static makes it run once, even when threads race
// to it.
void ignore_sigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::vector<std::string> client_environment(const PulseServer& server) {
  auto env = environment_without({"PULSE_SERVER"});
  env.push_back("PULSE_SERVER=" + server.address());
  return env;
}

// The server's sink threads run at real-time priority, but its main thread,
// which relays every buffer between the clients and the sinks, only gets
// nice -11: on a loaded machine it wakes tens of milliseconds late and the
// streams hear gaps of the test server's own. So it gets the sink threads'
// priority too, where the system allows it.
void raise_main_thread(pid_t pid) {
  sched_param param{};
  param.sched_priority = 5;
  (void)sched_setscheduler(pid, SCHED_RR, &param);
}

}  // namespace

PulseServer::~PulseServer() { stop_pulse_server(*this); }

// The order matters. The keeper streams close while the server can still answer them,
// pipewire-pulse ends before the helpers it relies on, and the folder goes last because it holds
// the sockets and the log. Each field is reset after use, so the destructor finds no streams,
// helpers or folder left after an explicit stop.
void stop_pulse_server(PulseServer& server) {
  {
    std::lock_guard lock(server.keepers_mutex);
    server.keepers.clear();
  }
  end_process(server.pid, std::chrono::milliseconds(3000));
  server.pid = -1;
  stop_pipewire_helpers(server);
  if (!server.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(server.dir, ignored);
    server.dir.clear();
  }
}

Result<std::unique_ptr<PulseServer>> start_pulse_server(std::chrono::milliseconds ready_within) {
  // Owned from the first line: each error return below destroys it, which ends what was started
  // and removes the folder.
  auto server = std::make_unique<PulseServer>();
  char pattern[] = "/tmp/ondara-pulse-XXXXXX";
  if (!mkdtemp(pattern)) return Error{std::string("mkdtemp: ") + std::strerror(errno)};
  server->dir = pattern;
  // The permissions are set explicitly, whatever the umask, since a runtime folder has to be
  // accessible to its owner alone.
  for (const char* sub : {"home", "runtime", "config", "state"}) {
    fs::create_directory(server->dir + "/" + sub);
    fs::permissions(server->dir + "/" + sub, fs::perms::owner_all);
  }
  server->socket_path = server->dir + "/native";
  const std::string log_path = server->dir + "/server.log";
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Drops what would lead the children to the user's own sound server, bus or configuration; four
  // of the variables are then set again to the private folders.
  auto env = environment_without({"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                  "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE",
                                  "PIPEWIRE_RUNTIME_DIR"});
  env.push_back("HOME=" + server->dir + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + server->dir + "/runtime");
  env.push_back("XDG_CONFIG_HOME=" + server->dir + "/config");
  env.push_back("XDG_STATE_HOME=" + server->dir + "/state");
  // Set before anything is started, as the other helpers choose their path by this flag.
  server->pipewire = pipewire_requested();
  const char* name = server->pipewire ? "pipewire" : "pulseaudio";
  if (server->pipewire) {
    auto started = start_pipewire_processes(*server, env, log_fd, ready_within);
    if (log_fd >= 0) close(log_fd);
    // The log is read into the error text before the server's destructor deletes the file. The two
    // error returns in the loop below rely on the same order.
    if (!started) return Error{started.error_text() + ":\n" + read_file(log_path)};
  } else {
    // With -n and -F this script is the whole configuration: it loads the socket module and no
    // devices, so a test sees just the sinks and sources it loads.
    const std::string script = server->dir + "/server.pa";
    {
      std::ofstream pa(script);
      pa << "load-module module-native-protocol-unix auth-anonymous=1 socket="
         << server->socket_path << "\n";
    }
    // Without shared memory blocks travel over the socket: with memfd blocks
    // the server aborted now and then (a priority-inheritance mutex found with
    // its owner dead) when clients came and went quickly.
    auto pid = spawn_process(
        {"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--realtime=yes", "--high-priority=yes", "--log-target=stderr",
         "--disable-shm=yes"},
        env, -1, log_fd, log_fd);
    if (log_fd >= 0) close(log_fd);
    if (!pid) return pid.error();
    server->pid = *pid;
  }

  // A fresh deadline: with PipeWire the process start above may already have used up to
  // ready_within, so the total can reach about twice that.
  const auto deadline = Clock::now() + ready_within;
  while (true) {
    // WNOHANG only looks. A child found dead is reaped by this call, so its pid is forgotten at
    // once: the system may give the number to another process, which the destructor must not
    // signal.
    if (waitpid(server->pid, nullptr, WNOHANG) == server->pid) {
      server->pid = -1;
      return Error{std::string(name) + " exited at start:\n" + read_file(log_path)};
    }
    // The socket file can appear before the server answers on it, so only a connection that
    // succeeds counts as ready.
    if (fs::exists(server->socket_path) && connect(*server).ok()) {
      raise_main_thread(server->pid);
      return server;
    }
    if (Clock::now() > deadline) {
      return Error{std::string(name) + " not ready within " + std::to_string(ready_within.count()) +
                   " ms:\n" + read_file(log_path)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Only the exact text "pipewire" selects PipeWire; an unset variable or another value means
// PulseAudio.
bool pipewire_requested() {
  const char* kind = std::getenv("ONDARA_TEST_SOUND_SERVER");
  return kind && std::string_view(kind) == "pipewire";
}

platform::AudioDeviceLayer pulse_layer(const PulseServer& server) {
  return platform::make_pulse_device_layer(options_for(server));
}

// Quotes a value for a module's argument string: the key sink_name with the value it's gives
// sink_name='it\'s'.
std::string module_argument(std::string_view key, std::string_view value) {
  return std::string(key) + "='" + escaped(value, '\'') + "'";
}

std::string property_list(std::string_view key, std::string_view value) {
  // Property lists know no escapes: quote with a character the value lacks,
  // else spell the bytes (with the closing NUL of a text) in hex.
  if (value.find('"') == std::string_view::npos)
    return std::string(key) + "=\"" + std::string(value) + "\"";
  if (value.find('\'') == std::string_view::npos)
    return std::string(key) + "='" + std::string(value) + "'";
  static const char* digits = "0123456789abcdef";
  std::string hex = std::string(key) + "=hex:";
  // Two digits per byte: a value made of one double and one single quote gives hex:222700. The
  // unsigned type matters, since a negative char from UTF-8 text would index outside the digits.
  for (unsigned char c : value) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex + "00";
}

Result<uint32_t> load_module(const PulseServer& server, const std::string& module,
                             const std::string& arguments) {
  auto control = connect(server);
  if (!control) return control.error();
  // Stays invalid unless the callback stores a real index, which is how a refused load is told
  // from a successful one. The callback writes to this local through userdata, so the operation
  // has to be completed before the function returns.
  uint32_t index = PA_INVALID_INDEX;
  pa_operation* op = pa_context_load_module(
      (*control)->context, module.c_str(), arguments.c_str(),
      [](pa_context*, uint32_t idx, void* userdata) { *static_cast<uint32_t*>(userdata) = idx; },
      &index);
  if (auto done = platform::pulse::complete(**control, op); !done) return done.error();
  if (index == PA_INVALID_INDEX) {
    return Error{"cannot load " + module + " " + arguments + ": " +
                 platform::pulse::pulse_error_text(pa_context_errno((*control)->context))};
  }
  return index;
}

namespace {

// The common path for requests whose answer is just success or failure. An operation that cannot
// be completed returns the error of complete; one that the server answers with 0 returns the
// context's error, introduced by `what`.
Result<void> simple_request(
    const PulseServer& server, const std::string& what,
    const std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>& request) {
  auto control = connect(server);
  if (!control) return control.error();
  int success = 0;
  pa_operation* op = request(
      (*control)->context,
      [](pa_context*, int ok, void* userdata) { *static_cast<int*>(userdata) = ok; }, &success);
  if (auto done = platform::pulse::complete(**control, op); !done) return done;
  if (!success) return platform::pulse::context_error((*control)->context, what);
  return {};
}

}  // namespace

Result<void> unload_module(const PulseServer& server, uint32_t index) {
  return simple_request(server, "cannot unload module " + std::to_string(index),
                        [index](pa_context* c, pa_context_success_cb_t cb, void* ud) {
                          return pa_context_unload_module(c, index, cb, ud);
                        });
}

// pipewire-pulse answers a module load before the new device is known to
// it, and refuses it as a default until then: PipeWire gets a few tries.
Result<void> until_known(const PulseServer& server, const std::function<Result<void>()>& request) {
  // The request runs at least once, and just once on PulseAudio. On PipeWire any failure is
  // retried, so a name that really does not exist costs about 3 s before its error comes back.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    Result<void> done = request();
    if (done || !server.pipewire || Clock::now() > deadline) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<uint32_t> load_null_source(const PulseServer& server, const std::string& name) {
  if (!server.pipewire) return load_module(server, "module-null-source", module_argument("source_name", name));
  // On PipeWire a null sink with its media class overridden plays the part of the source; it is
  // found under the same name as on PulseAudio.
  return load_module(server, "module-null-sink",
                     module_argument("sink_name", name) + " media.class=Audio/Source/Virtual");
}

// Disconnects the clients that carry this process's id, apart from the connection used for the
// listing. Programs started as children have ids of their own and stay connected. Returns how many
// were dropped.
Result<size_t> drop_own_clients(const PulseServer& server) {
  auto control = connect(server);
  if (!control) return control.error();
  pa_context* context = (*control)->context;
  struct Query {
    uint32_t own = PA_INVALID_INDEX;
    // Kept as text because client properties are strings.
    std::string pid = std::to_string(getpid());
    std::vector<uint32_t> found;
  } query;
  query.own = pa_context_get_index(context);
  pa_operation* op = pa_context_get_client_info_list(
      context,
      [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        // A nonzero eol marks the end of the list or an error, and info is then null.
        if (eol != 0 || !info || info->index == q->own) return;
        if (platform::pulse::property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) == q->pid) {
          q->found.push_back(info->index);
        }
      },
      &query);
  if (auto done = platform::pulse::complete(**control, op); !done) return done.error();
  // Clients are killed only after the listing is complete. Each kill uses a new connection, made
  // too late to be among the indexes found.
  for (uint32_t index : query.found) {
    auto killed = simple_request(server, "cannot drop client " + std::to_string(index),
                                 [index](pa_context* c, pa_context_success_cb_t cb, void* ud) {
                                   return pa_context_kill_client(c, index, cb, ud);
                                 });
    if (!killed) return killed.error();
  }
  return query.found.size();
}

namespace {

// pipewire-pulse passes a new default to the session manager, which makes it
// the default a moment later: PipeWire is waited for until the server says it.
Result<void> until_default(const PulseServer& server, platform::DeviceDirection direction,
                           const std::string& name) {
  // PulseAudio has already changed the default when it acknowledges the request, so there is
  // nothing to wait for.
  if (!server.pipewire) return {};
  const auto layer = pulse_layer(server);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    auto current = layer.default_device(direction);
    // Three things must hold: the query worked, there is a default at all, and it is the wanted
    // one. Until then it asks again, every 10 ms.
    if (current && *current && (*current)->id == name) return {};
    if (Clock::now() > deadline) return Error{"the server did not make '" + name + "' the default"};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<void> set_default_sink(const PulseServer& server, const std::string& name) {
  // Two waits in a row on PipeWire: first until the server accepts the name, then until it reports
  // it as the default. Each has its own limit of 3 s.
  auto set = until_known(server, [&] {
    return simple_request(server, "cannot make '" + name + "' the default sink",
                          [&name](pa_context* c, pa_context_success_cb_t cb, void* ud) {
                            return pa_context_set_default_sink(c, name.c_str(), cb, ud);
                          });
  });
  if (!set) return set;
  return until_default(server, platform::DeviceDirection::Output, name);
}

Result<void> set_default_source(const PulseServer& server, const std::string& name) {
  // The same two steps as for the sink, with the input direction.
  auto set = until_known(server, [&] {
    return simple_request(server, "cannot make '" + name + "' the default source",
                          [&name](pa_context* c, pa_context_success_cb_t cb, void* ud) {
                            return pa_context_set_default_source(c, name.c_str(), cb, ud);
                          });
  });
  if (!set) return set;
  return until_default(server, platform::DeviceDirection::Input, name);
}

Result<void> restart_sink_clock(const PulseServer& server, const std::string& sink) {
  auto control = connect(server);
  if (!control) return control.error();
  // Turns true only when the server delivers an entry for the name. For an unknown sink the
  // callback gets no info, and the error below lets until_known in load_null_sink try again.
  bool found = false;
  pa_operation* op = pa_context_get_sink_info_by_name(
      (*control)->context, sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        if (eol == 0 && info) *static_cast<bool*>(userdata) = true;
      },
      &found);
  if (auto done = platform::pulse::complete(**control, op); !done) return done;
  if (!found) return Error{"no sink '" + sink + "'"};
  return {};
}

namespace {

// Keeps a record stream on the sink's monitor, then suspends and resumes the
// sink so that its clock restarts at the latency that stream asked for.
Result<void> start_sink_clock(const PulseServer& server, const NullSink& sink,
                              const NullSinkOptions& options) {
  auto layer = pulse_layer(server);
  // Recording from the sink's own monitor needs no real input device. The stream's samples are
  // thrown away; its purpose is to stay connected.
  const platform::AudioDevice monitor{sink.monitor(), platform::DeviceDirection::Input, {}, {}};
  auto keeper = layer.build_input_stream(
      monitor, {options.rate, options.channels, platform::SampleFormat::F32},
      std::function<void(const float*, size_t)>([](const float*, size_t) {}),
      [](const std::string&) {});
  if (!keeper) return keeper.error();
  if (auto started = (*keeper)->start(); !started) return started;
  {
    // The stream has to outlive this call. Held in keepers, it runs until stop_pulse_server clears
    // them, and the mutex guards the list against use from several threads.
    std::lock_guard lock(server.keepers_mutex);
    server.keepers.push_back(std::move(*keeper));
  }
  // Suspend first, then resume. The stream has to be running by now, or the resumed sink would not
  // take its latency into account.
  for (int suspend : {1, 0}) {
    auto done = simple_request(
        server, "cannot suspend or resume '" + sink.name + "'",
        [&sink, suspend](pa_context* c, pa_context_success_cb_t cb, void* ud) {
          return pa_context_suspend_sink_by_name(c, sink.name.c_str(), suspend, cb, ud);
        });
    if (!done) return done;
  }
  return {};
}

}  // namespace

Result<NullSink> load_null_sink(const PulseServer& server, const std::string& name,
                                const std::optional<std::string>& description,
                                const NullSinkOptions& options) {
  std::string args = module_argument("sink_name", name) + " rate=" + std::to_string(options.rate) +
                     " channels=" + std::to_string(options.channels) + " " +
                     module_argument("format", options.format);
  std::string properties = options.properties;
  if (description) {
    // The description comes first, followed by the caller's own properties after a space.
    properties = property_list("device.description", *description) +
                 (properties.empty() ? "" : " " + properties);
  }
  // Two layers of quoting: the description it's becomes device.description="it's", and as a module
  // argument sink_properties='device.description="it\'s"'.
  if (!properties.empty()) args += " " + module_argument("sink_properties", properties);
  const bool both_quotes = description && description->find('"') != std::string::npos &&
                           description->find('\'') != std::string::npos;
  // The index stays invalid for a sink made through pw-cli, as no module stands behind it.
  NullSink sink{name, PA_INVALID_INDEX};
  // The pw-cli route is limited to what create_pipewire_sink can express, two channels and no
  // extra properties. Other sinks go through the module, where property_list spells a description
  // with both kinds of quote in hex.
  if (server.pipewire && both_quotes && options.properties.empty() && options.channels == 2) {
    if (auto made = create_pipewire_sink(server, name, *description, options.rate); !made) return made.error();
    // pw-cli may return before pipewire-pulse lists the new sink, so wait until a lookup finds it;
    // start_sink_clock needs it by name.
    if (auto known = until_known(server, [&] { return restart_sink_clock(server, name); });
        !known) {
      return known.error();
    }
  } else {
    auto module = load_module(server, "module-null-sink", args);
    if (!module) return module.error();
    sink.module = *module;
  }
  if (auto started = start_sink_clock(server, sink, options); !started) return started.error();
  return sink;
}

Result<VirtualCable> load_virtual_cable(const PulseServer& server, const std::string& render_name,
                                        const std::string& capture_name,
                                        const std::string& sink_name) {
  auto sink = load_null_sink(server, sink_name, render_name);
  if (!sink) return sink.error();
  // What is played into the sink comes out of a source that remaps its monitor: a sink named cable
  // gets the source cable_capture. The two descriptions are what users would see as device names.
  VirtualCable cable{*sink, sink_name + "_capture", 0};
  auto remap = load_module(
      server, "module-remap-source",
      module_argument("source_name", cable.source) + " " +
          module_argument("master", sink->monitor()) + " " +
          module_argument("source_properties", property_list("device.description", capture_name)));
  // Takes the sink away again, so that a failed call does not leave half a cable behind.
  if (!remap) {
    (void)unload_module(server, sink->module);
    return remap.error();
  }
  cable.source_module = *remap;
  return cable;
}

Player::~Player() { stop_player(*this); }

// The order avoids a deadlock. The flag stops the feeder between writes; ending the process closes
// the pipe's last read end, so a write blocked on a full pipe fails and the thread returns. Only
// then can it be joined, and only after the join may pipe_fd be closed, since the feeder writes to
// it.
void stop_player(Player& player) {
  player.stopping = true;
  end_process(player.pid, std::chrono::milliseconds(2000));
  player.pid = -1;
  if (player.feeder.joinable()) player.feeder.join();
  if (player.pipe_fd >= 0) close(player.pipe_fd);
  player.pipe_fd = -1;
}

Result<std::unique_ptr<Player>> play_into_sink(const PulseServer& server, const std::string& sink,
                                               std::vector<float> interleaved,
                                               const PlayOptions& options) {
  ignore_sigpipe();
  // An empty buffer with repeat set would make the feeder spin without ever writing.
  if (interleaved.empty()) return Error{"nothing to play"};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
  std::vector<std::string> args = {
      options.program, "--playback", "--server=" + server.address(), "--device=" + sink,
      "--format=float32le", "--rate=" + std::to_string(options.rate),
      "--channels=" + std::to_string(options.channels), "--raw",
      "--latency-msec=" + std::to_string(options.latency_msec),
      "--property=application.name=" + options.application_name};
  for (const auto& property : options.properties) args.push_back("--property=" + property);
  auto pid = spawn_process(args, client_environment(server), fds[0], null_fd(), null_fd());
  // The child has its own copy. If the parent kept this end open, the feeder's write would not
  // fail once the player has exited, and stop_player could wait forever.
  close(fds[0]);
  if (!pid) {
    close(fds[1]);
    return pid.error();
  }
  auto player = std::make_unique<Player>();
  player->pid = *pid;
  player->pipe_fd = fds[1];
  Player* p = player.get();
  // The raw pointer stays valid because Player's destructor joins the thread. The samples move
  // into the thread, so the caller need not keep them.
  player->feeder = std::thread([p, data = std::move(interleaved), repeat = options.repeat] {
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    const size_t total = data.size() * sizeof(float);
    do {
      // A pipe may take only part of the data, so each write continues where the last one stopped;
      // 480 stereo frames are 480 * 2 * 4 = 3840 bytes. A failed write ends the thread.
      for (size_t done = 0; done < total && !p->stopping;) {
        const ssize_t n = write(p->pipe_fd, bytes + done, total - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    } while (repeat && !p->stopping);
  });
  return player;
}

Result<std::vector<float>> record_source(const PulseServer& server, const std::string& source,
                                         const RecordOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
  auto pid = spawn_process(
      {"parec", "--server=" + server.address(), "--device=" + source, "--format=float32le",
       "--rate=" + std::to_string(options.rate), "--channels=" + std::to_string(options.channels),
       "--raw", "--latency-msec=40"},
      client_environment(server), -1, fds[1], null_fd());
  // With the parent's copy closed, a parec that exits gives an end of file below instead of
  // silence until the deadline.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return pid.error();
  }
  // Counted in samples, not frames: 480 stereo frames are 960. `samples`, `first` and `wanted` all
  // use this unit.
  const size_t wanted = options.frames * options.channels;
  std::vector<float> samples;
  std::vector<char> pending;  // bytes of a sample cut by a read
  // Index of the first sample to keep. It stays unset until a sample exceeds the threshold, and
  // the loop cannot finish without it.
  std::optional<size_t> first;
  bool told = false;
  // With no threshold to wait for, recording counts from the start, after the settle frames.
  if (options.threshold <= 0.0f) first = options.settle * options.channels;
  const auto deadline = Clock::now() + options.deadline;
  char buffer[16384];
  bool eof = false;
  while (!eof && (!first || samples.size() < *first + wanted)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's head, where the deadline decides.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      eof = true;
      break;
    }
    pending.insert(pending.end(), buffer, buffer + n);
    // A read can end inside a sample: 10 bytes give two floats, and the last 2 bytes wait in
    // `pending` for the next read.
    const size_t whole = pending.size() / sizeof(float);
    const size_t start = samples.size();
    samples.resize(start + whole);
    std::memcpy(samples.data() + start, pending.data(), whole * sizeof(float));
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
    for (size_t i = start; !first && i < samples.size(); ++i) {
      if (std::fabs(samples[i]) > options.threshold) {
        // Rounds down to the start of the frame, so the channels keep their order, then skips the
        // settle frames. In stereo with settle 10, a hit at sample 101 gives 101 - 1 + 20 = 120.
        first = i - i % options.channels + options.settle * options.channels;
      }
    }
    // Tells the caller once, when the first kept sample has arrived. The callback runs inside the
    // read loop, so nothing is read from the pipe while it works.
    if (first && !told && samples.size() > *first) {
      told = true;
      if (options.on_first_kept) options.on_first_kept();
    }
  }
  close(fds[0]);
  end_process(*pid, std::chrono::milliseconds(2000));
  // The loop also ends at the deadline or when parec exits, so its goal is checked again: a
  // recording that is too short is an error, never a shorter result.
  if (!first || samples.size() < *first + wanted) {
    return Error{"no signal of " + std::to_string(options.frames) + " frames on '" + source +
                 "' within " + std::to_string(options.deadline.count()) + " ms (" +
                 std::to_string(samples.size() / options.channels) + " frames read)"};
  }
  // Exactly `wanted` samples; what the last read brought beyond them is dropped.
  return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(*first),
                            samples.begin() + static_cast<std::ptrdiff_t>(*first + wanted));
}

void PulseServerTest::SetUp() {
  auto started = start_pulse_server();
  // On failure this returns from SetUp, so the lines below can rely on a running server.
  ASSERT_TRUE(started.ok()) << started.error_text();
  server = std::move(*started);
  layer = pulse_layer(*server);
  // The old value is saved before it is overwritten. The variable leads code that connects without
  // naming a server to the private one.
  if (const char* old = std::getenv("PULSE_SERVER")) saved_pulse_server_ = old;
  setenv("PULSE_SERVER", server->address().c_str(), 1);
}

void PulseServerTest::TearDown() {
  // A variable that was not set before is removed rather than left empty.
  if (saved_pulse_server_) {
    setenv("PULSE_SERVER", saved_pulse_server_->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  // The layer is dropped before the server it talks to is stopped.
  layer = {};
  server.reset();
}

}  // namespace ondara::test
