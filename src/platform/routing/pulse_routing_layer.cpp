/*
 * Lists PulseAudio outputs, reads their volumes and reads or changes the default one, offered as
 * the closures of a RoutingLayer. Each query starts an asynchronous operation whose callback fills
 * a local variable, and complete() is checked before that variable is used. Listing, setting the
 * default and reading a named sink's volume connect anew per call. The two default-sink queries
 * share one kept connection, serialized by its mutex.
 */
#include "platform/routing/pulse_routing_layer.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/audio/pulse/control.h"
#include "platform/audio/pulse/devices.h"

namespace ondara::platform {

namespace {

using pulse::complete;
using pulse::connect_control;
using pulse::context_error;
using pulse::Control;
using pulse::property;

// on_sink appends to both lists together, so equal indexes describe the same sink.
struct SinkQuery {
  std::vector<RenderSink> sinks;
  std::vector<SinkVolume> volumes;
  bool failed = false;
};

// Called with eol 0 for each sink, then once more with a positive eol at the end or a negative one
// on failure; those last calls carry no sink.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<SinkQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  RenderSink sink;
  sink.name = info->name ? info->name : "";
  if (info->description) sink.description = info->description;
  sink.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
  sink.api = property(info->proplist, PA_PROP_DEVICE_API);
  sink.device_class = pulse::device_class(info->proplist);
  q->sinks.push_back(std::move(sink));
  // The loudest channel stands for the whole sink. With channels at half and full PA_VOLUME_NORM,
  // the scalar is 1.0 and the level 0 dB; an amplified sink goes above both.
  const pa_volume_t loudest = pa_cvolume_max(&info->volume);
  q->volumes.push_back(SinkVolume{static_cast<float>(static_cast<double>(loudest) / PA_VOLUME_NORM),
                                  static_cast<float>(pa_sw_volume_to_dB(loudest)),
                                  info->mute != 0});
}

Result<std::vector<RenderSink>> list_sinks(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  SinkQuery q;
  pa_operation* op = pa_context_get_sink_info_list((*control)->context, on_sink, &q);
  if (auto done = complete(**control, op); !done) return done.error();
  // The operation can complete although the server refused the query, so the callback's flag is
  // checked separately. An empty list without that flag is a valid answer.
  if (q.failed) return context_error((*control)->context, "cannot list the outputs");
  return std::move(q.sinks);
}

Result<std::string> default_sink_name(Control& control) {
  std::optional<std::string> name;
  pa_operation* op = pa_context_get_server_info(
      control.context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* n = static_cast<std::optional<std::string>*>(userdata);
        // A missing and an empty name both leave `name` unset and end in the "no default output"
        // error.
        if (info && info->default_sink_name && *info->default_sink_name) {
          *n = info->default_sink_name;
        }
      },
      &name);
  if (auto done = complete(control, op); !done) return done.error();
  if (!name) return Error{"PulseAudio: no default output"};
  return *name;
}

Result<void> set_default_sink(const PulseLayerOptions& options, const std::string& name) {
  auto control = connect_control(options);
  if (!control) return control.error();
  int success = 0;
  pa_operation* op = pa_context_set_default_sink(
      (*control)->context, name.c_str(),
      [](pa_context*, int ok, void* userdata) { *static_cast<int*>(userdata) = ok; }, &success);
  if (auto done = complete(**control, op); !done) return done;
  // The server's verdict arrives through the callback; a completed operation alone does not mean
  // the default was changed.
  if (!success) {
    return context_error((*control)->context, "cannot make '" + name + "' the default output");
  }
  return {};
}

Result<SinkVolume> sink_volume(const PulseLayerOptions& options, const std::string& name) {
  auto control = connect_control(options);
  if (!control) return control.error();
  SinkQuery q;
  pa_operation* op =
      pa_context_get_sink_info_by_name((*control)->context, name.c_str(), on_sink, &q);
  if (auto done = complete(**control, op); !done) return done.error();
  // An empty result covers a failed lookup, including a name the server does not know, so `failed`
  // need not be examined.
  if (q.volumes.empty()) {
    return context_error((*control)->context, "cannot read the volume of '" + name + "'");
  }
  return q.volumes.front();
}

// The connection the frequent default-sink queries keep between calls (the
// volume watcher's five a second, the output watchdog's one): a new
// connection costs far more than the queries, since the client's
// shared-memory pool is set up anew each time.
struct KeptConnection {
  // Held for the whole exchange, connecting included, so a second caller waits until the first is
  // done.
  std::mutex mutex;
  std::unique_ptr<Control> control;
};

// Runs `query` on the kept connection, connecting first when there is none
// or it was lost. After a failure the connection is dropped: a late answer to
// a query that timed out must not reach a later one.
template <typename Query>
auto on_kept_connection(const PulseLayerOptions& options, KeptConnection& kept, Query query)
    -> decltype(query(std::declval<Control&>())) {
  std::lock_guard lock(kept.mutex);
  // A connection that has dropped since the last call is discarded here and replaced below, so the
  // caller need not see an error for it.
  if (kept.control && pa_context_get_state(kept.control->context) != PA_CONTEXT_READY) {
    kept.control.reset();
  }
  if (!kept.control) {
    auto control = connect_control(options);
    if (!control) return control.error();
    kept.control = std::move(*control);
  }
  // Each exchange gets the full time limit.
  kept.control->deadline = std::chrono::steady_clock::now() + options.timeout;
  auto answer = query(*kept.control);
  // Any error answer drops the connection, even one such as "no default output"; the next call
  // simply connects again.
  if (!answer) kept.control.reset();
  return answer;
}

// Two exchanges on one connection under a single deadline: the name first, then that sink's
// details. If the default changes in between, the result still describes one sink consistently,
// the one named first.
Result<DefaultSinkState> default_sink_state(Control& control) {
  auto name = default_sink_name(control);
  if (!name) return name.error();
  SinkQuery q;
  pa_operation* op = pa_context_get_sink_info_by_name(control.context, name->c_str(), on_sink, &q);
  if (auto done = complete(control, op); !done) return done.error();
  if (q.sinks.empty()) {
    return context_error(control.context, "cannot read the volume of '" + *name + "'");
  }
  return DefaultSinkState{*name, q.sinks.front().description, q.volumes.front()};
}

}  // namespace

// No connection is made here; the kept one is opened by the first default-sink query. Copies of
// the layer share it, and it closes with the last closure that holds it.
RoutingLayer make_pulse_routing_layer(PulseLayerOptions options) {
  RoutingLayer layer;
  layer.list_sinks = [options] { return list_sinks(options); };
  auto kept = std::make_shared<KeptConnection>();
  layer.default_sink_name = [options, kept] {
    return on_kept_connection(options, *kept, [](Control& c) { return default_sink_name(c); });
  };
  layer.set_default_sink = [options](const std::string& name) {
    return set_default_sink(options, name);
  };
  layer.sink_volume = [options](const std::string& name) { return sink_volume(options, name); };
  layer.set_sink_volume = [options](const std::string& name, float scalar) {
    return pulse::set_output_volume(options, AudioDevice{name, DeviceDirection::Output, {}, {}},
                                    scalar);
  };
  layer.default_sink_state = [options, kept] {
    return on_kept_connection(options, *kept, [](Control& c) { return default_sink_state(c); });
  };
  return layer;
}

}  // namespace ondara::platform
