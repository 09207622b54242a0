/*
 * Builds the capture layer as a set of closures over the PulseAudio client API and /proc. The
 * one-shot requests open a connection, issue asynchronous operations whose callbacks write into
 * locals of the calling function, and wait in complete() before reading those locals. The
 * recording watch and the record stream instead keep a connection for as long as they live.
 * Process lookups need no server and go straight to /proc. No state is shared between the closures
 * beyond their own copies of the options, so a sink made by one call is known to the next only
 * through the server, by name or module index.
 */
#include "platform/capture/pulse_capture_layer.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "platform/audio/pulse/control.h"
#include "platform/capture/proc_table.h"
#include "platform/capture/pulse_record_stream.h"
#include "platform/capture/pulse_record_watch.h"
#include "platform/capture/pulse_stream_info.h"
#include "platform/capture/pulse_stream_list.h"
#include "platform/capture/pulse_stream_memory.h"
#include "platform/capture/pulse_stream_watch.h"

namespace ondara::platform {

namespace {

using pulse::complete;
using pulse::connect_control;
using pulse::context_error;
using pulse::Control;
using pulse::list_playing_on;
using pulse::list_recording_on;
using pulse::move_stream_on;
using pulse::pid_property;
using pulse::sink_table;
using pulse::text_property;

// The table is a map keyed by sink index, so the entries come out in ascending index order; the
// index itself is dropped. Moving them out is fine because the table is local to this call.
Result<std::vector<SinkEntry>> list_sinks(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  auto table = sink_table(**control);
  if (!table) return table.error();
  std::vector<SinkEntry> sinks;
  for (auto& [index, entry] : *table) sinks.push_back(std::move(entry));
  return sinks;
}

Result<std::vector<PlayingStream>> list_playing(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  return list_playing_on(**control);
}

Result<std::vector<RecordingStream>> list_recording(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  return list_recording_on(**control);
}

// Gives an empty string both for a sink without an active port and for a port type not in the
// list, so callers can't tell the two apart.
std::string port_type_word(const pa_sink_port_info* port) {
  if (!port) return "";
  switch (port->type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES: return "headphones";
    case PA_DEVICE_PORT_TYPE_HEADSET: return "headset";
    case PA_DEVICE_PORT_TYPE_HANDSET: return "handset";
    case PA_DEVICE_PORT_TYPE_HANDSFREE: return "handsfree";
    case PA_DEVICE_PORT_TYPE_SPEAKER: return "speaker";
    case PA_DEVICE_PORT_TYPE_EARPIECE: return "earpiece";
    default: return "";
  }
}

// Takes two round trips on one connection: the server info gives only the default sink's name, and
// a second query by that name gives its rate, form factor and port. A default that changes between
// the two is not noticed; the answer describes the sink named first.
Result<DefaultOutput> default_output(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  // Stays unset if the server reports no default sink or an empty name, which becomes the "no
  // default output" error below. It must outlive complete(), since the callback writes through its
  // address.
  std::optional<std::string> name;
  pa_operation* server = pa_context_get_server_info(
      (*control)->context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* n = static_cast<std::optional<std::string>*>(userdata);
        if (info && info->default_sink_name && *info->default_sink_name) {
          *n = info->default_sink_name;
        }
      },
      &name);
  if (auto done = complete(**control, server); !done) return done.error();
  if (!name) return Error{"PulseAudio: no default output"};
  std::optional<DefaultOutput> out;
  pa_operation* op = pa_context_get_sink_info_by_name(
      (*control)->context, name->c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        // An info query calls back with eol 0 for the record itself, then with a nonzero eol to
        // end the list or report an error; only the first carries data.
        if (eol != 0 || !info) return;
        auto* out = static_cast<std::optional<DefaultOutput>*>(userdata);
        *out = DefaultOutput{info->name, info->sample_spec.rate,
                             text_property(info->proplist, "device.form_factor"),
                             port_type_word(info->active_port)};
      },
      &out);
  if (auto done = complete(**control, op); !done) return done.error();
  // Reached when the name was known but no record came back, for instance because the sink
  // vanished after the first query.
  if (!out) return context_error((*control)->context, "cannot read the output '" + *name + "'");
  return *out;
}

// Runs a request that answers only yes or no. `request` starts the operation and has its callback
// store the outcome in the int it is given, which lives on this stack frame until complete()
// returns. Success starts at 0, so an operation that finishes without a positive answer is
// reported as `what` with the context's error.
Result<void> simple_request(const PulseLayerOptions& options, const std::string& what,
                            const std::function<pa_operation*(pa_context*, int*)>& request) {
  auto control = connect_control(options);
  if (!control) return control.error();
  int success = 0;
  if (auto done = complete(**control, request((*control)->context, &success)); !done) return done;
  if (!success) return context_error((*control)->context, what);
  return {};
}

// PipeWire's pulse server answers a module load before the new sink is
// set up: a stream moved onto it at once is linked to its first channel
// only. The sink is ready once the server lists it (PulseAudio: at once).
bool await_sink(Control& control, const std::string& sink, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Cleared for each round; a reply without a record leaves it false, which means not listed
    // yet.
    bool found = false;
    pa_operation* op = pa_context_get_sink_info_by_name(
        control.context, sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          if (eol == 0 && info) *static_cast<bool*>(userdata) = true;
        },
        &found);
    // A failed query ends the wait with the same false as a time-out, so the caller can't tell
    // them apart.
    if (!complete(control, op)) return false;
    if (found) return true;
    // Tested after the query, so even a zero `within` asks the server once before giving up.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Loads a null sink and returns its module index, which is the handle the layer's unload_module
// takes to remove it again. The index is returned only once the server lists the sink, so a caller
// may move streams onto it straight away.
Result<uint32_t> load_private_sink(const PulseLayerOptions& options, const std::string& sink,
                                   uint32_t rate) {
  auto control = connect_control(options);
  if (!control) return control.error();
  // The name is ours (a fixed prefix, hex and digits): nothing to quote.
  const std::string args = "sink_name=" + sink + " format=float32le channels=2 rate=" +
                           std::to_string(rate) +
                           " sink_properties=device.description=Ondara-capture";
  // The load callback receives this same value when the server refuses the module, so one test
  // below covers both a refusal and a callback that never stored an index.
  uint32_t module = PA_INVALID_INDEX;
  pa_operation* op = pa_context_load_module(
      (*control)->context, "module-null-sink", args.c_str(),
      [](pa_context*, uint32_t index, void* userdata) { *static_cast<uint32_t*>(userdata) = index; },
      &module);
  if (auto done = complete(**control, op); !done) return done.error();
  if (module == PA_INVALID_INDEX) {
    return context_error((*control)->context, "cannot make the sink '" + sink + "'");
  }
  // The module exists by now, but the caller would get an error and no index to remove it with, so
  // it is unloaded here first. The unload's own result is ignored: the missing sink is the error
  // worth reporting.
  if (!await_sink(**control, sink, options.timeout)) {
    (void)complete(**control, pa_context_unload_module((*control)->context, module, nullptr, nullptr));
    return Error{"PulseAudio: the sink '" + sink + "' did not appear"};
  }
  return module;
}

}  // namespace

// The options are captured by value in each closure that needs them, so the layer doesn't depend
// on this function's argument staying alive. Apart from own_pid, nothing is evaluated here: no
// connection is made until a closure is called, and an unreachable server shows up as that call's
// error.
CaptureLayer make_pulse_capture_layer(PulseLayerOptions options) {
  CaptureLayer layer;
  layer.default_output = [options] { return default_output(options); };
  layer.list_sinks = [options] { return list_sinks(options); };
  layer.list_playing = [options] { return list_playing(options); };
  layer.list_recording = [options] { return list_recording(options); };
  layer.watch_recording = [options] { return pulse::watch_recording(options); };
  layer.load_private_sink = [options](const std::string& sink, uint32_t rate) {
    return load_private_sink(options, sink, rate);
  };
  layer.unload_module = [options](uint32_t module) {
    return simple_request(options, "cannot remove module " + std::to_string(module),
                          [module](pa_context* c, int* ok) {
                            return pa_context_unload_module(c, module, pulse::store_success, ok);
                          });
  };
  layer.kick_sink = [options](const std::string& sink) -> Result<void> {
    // PipeWire runs a sink at once when a stream arrives; suspending it under
    // the stream relinks the stream to the sink's first channel only.
    auto control = connect_control(options);
    if (!control) return control.error();
    // A failed query is passed on as an error, while PipeWire counts as success with nothing done.
    // Only a server known to be something else goes on to the suspend.
    if (auto pipewire = pulse::runs_on_pipewire(**control); !pipewire || *pipewire) {
      return pipewire ? Result<void>{} : Result<void>(pipewire.error());
    }
    // Order matters: 1 suspends the sink and 0 resumes it, so the reverse would leave it
    // suspended. simple_request opens a connection for each step and waits for the answer, so the
    // resume is sent only after the suspend has succeeded.
    for (int suspend : {1, 0}) {
      auto done = simple_request(options, "cannot wake the sink '" + sink + "'",
                                 [&](pa_context* c, int* ok) {
                                   return pa_context_suspend_sink_by_name(c, sink.c_str(), suspend,
                                                                          pulse::store_success, ok);
                                 });
      if (!done) return done;
    }
    return {};
  };
  layer.move_stream = [options](uint32_t stream, const std::string& sink) -> Result<void> {
    auto control = connect_control(options);
    if (!control) return control.error();
    return move_stream_on(**control, stream, sink);
  };
  layer.rewrite_stream_memory = [options](const std::string& from, const std::string& to,
                                          const std::vector<RememberedApp>& ended) {
    return pulse::rewrite_stream_memory(options, from, to, ended);
  };
  layer.open_record = [options](const std::string& source, uint32_t rate) {
    return pulse::open_record_stream(options, source, rate);
  };
  layer.watch_new_streams = [options](StreamPlacer on_new, StreamsChanged changed) {
    return pulse::watch_new_streams(options, std::move(on_new), std::move(changed));
  };
  layer.snapshot_processes = [] { return read_process_table(); };
  layer.process_ancestors = [](uint32_t pid) { return read_process_ancestors(pid); };
  layer.process_image_path = [](uint32_t pid) { return read_process_image_path(pid); };
  // Read once when the layer is built, so a process that forks afterwards would still carry its
  // parent's pid here.
  layer.own_pid = static_cast<uint32_t>(getpid());
  return layer;
}

}  // namespace ondara::platform
