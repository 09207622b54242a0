/*
 * Answers device queries over a connection opened for each call: a request is started, complete
 * waits for it, and callbacks meanwhile fill a query struct on the caller's stack. Each sink or
 * source record becomes a Found, which keeps the links, sample spec and volume that AudioDevice
 * has no place for. list_devices combines three lists, because modules may supply missing masters
 * and the chains can be followed only once those are known. The configuration and volume calls
 * look the device up again by name, so they work from the server's current state.
 */
#include "platform/audio/pulse/devices.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/pulse/control.h"

namespace ondara::platform::pulse {

namespace {

// What one info callback needs to hand back: the device and its sample spec
// and volume, or the end of the list / an error.
struct Found {
  AudioDevice device;
  pa_sample_spec spec{};
  pa_cvolume volume{};
  std::string master;      // "device.master_device": what a remap or filter wraps
  // Leads to the module that created the device, whose argument string may name the master.
  // PA_INVALID_INDEX means there is no such module.
  uint32_t owner_module = PA_INVALID_INDEX;
  std::string monitor_of;  // for a monitor source: its sink
};

struct Query {
  std::vector<Found> found;
  // Set on a negative eol, which libpulse also uses when a lookup by name finds nothing;
  // find_device tells the two apart.
  bool failed = false;
};

std::optional<std::string> non_empty(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Null sinks, remaps and effects report the class "abstract" or "filter";
// a device on a hardware bus is real whatever its class says.
bool is_virtual_device(const pa_proplist* properties) {
  const std::string bus = property(properties, PA_PROP_DEVICE_BUS);
  if (bus == "usb" || bus == "pci" || bus == "platform" || bus == "bluetooth") return false;
  // A bluez API marks real hardware even when the bus property did not settle it, so the class is
  // not consulted.
  if (property(properties, PA_PROP_DEVICE_API).starts_with("bluez")) return false;
  const std::string kind = device_class(properties);
  return kind == "abstract" || kind == "filter";
}

// One template serves sinks and sources because both info structs use the same field names. The
// strings are copied, since libpulse keeps the info valid only during the callback.
template <typename Info>
Found make_found(DeviceDirection direction, const Info& info) {
  Found f;
  f.device.id = info.name ? info.name : "";
  f.device.direction = direction;
  f.device.friendly_name = non_empty(info.description);
  f.device.description = non_empty(info.name);
  f.device.is_virtual = is_virtual_device(info.proplist);
  f.spec = info.sample_spec;
  f.volume = info.volume;
  f.master = property(info.proplist, PA_PROP_DEVICE_MASTER_DEVICE);
  f.owner_module = info.owner_module;
  return f;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // eol is 0 for a record, positive at the end of the list and negative on an error; only a record
  // carries info.
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  q->found.push_back(make_found(DeviceDirection::Output, *info));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  Found f = make_found(DeviceDirection::Input, *info);
  // The name is null for a source that is not a monitor, which leaves monitor_of empty.
  if (info->monitor_of_sink_name) f.monitor_of = info->monitor_of_sink_name;
  q->found.push_back(std::move(f));
}

// The result points into `found`, so it holds only while that vector is neither changed nor
// destroyed.
const Found* named(const std::vector<Found>& found, const std::string& name) {
  for (const auto& f : found) {
    if (f.device.id == name) return &f;
  }
  return nullptr;
}

// Follows masters from the sink `name` to the sink that finally plays.
std::string final_sink(const std::vector<Found>& sinks, std::string name) {
  // The hop limit ends a loop of masters, such as two sinks naming each other. With "fx" over
  // "remap" over "card", the name becomes "remap", then "card", whose empty master stops the walk.
  for (int hops = 0; hops < 8; ++hops) {
    const Found* f = named(sinks, name);
    // A master that is not among the sinks is not followed, so a walk that begins at a listed sink
    // also ends at one.
    if (!f || f->master.empty() || !named(sinks, f->master)) break;
    name = f->master;
  }
  return name;
}

struct ModuleQuery {
  std::vector<std::pair<uint32_t, std::string>> arguments;  // index, argument string
  bool failed = false;
};

void on_module(pa_context*, const pa_module_info* info, int eol, void* userdata) {
  auto* q = static_cast<ModuleQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  q->arguments.emplace_back(info->index, info->argument ? info->argument : "");
}

// PipeWire's remaps name no "device.master_device": their module's
// "master" argument does.
void masters_from_modules(const ModuleQuery& modules, std::vector<Found>& found) {
  for (auto& f : found) {
    // A master given by the device's own properties wins over the module's argument.
    if (!f.master.empty() || f.owner_module == PA_INVALID_INDEX) continue;
    for (const auto& [index, arguments] : modules.arguments) {
      if (index == f.owner_module) f.master = module_argument_value(arguments, "master");
    }
  }
}

// Fills `sink_behind` of every listed device from the masters and monitors.
void resolve_sinks_behind(std::vector<Found>& sinks, std::vector<Found>& sources) {
  // A sink without a master gets its own id. final_sink reads only ids and masters, so filling
  // sink_behind during the loop cannot affect later sinks.
  for (auto& sink : sinks) sink.device.sink_behind = final_sink(sinks, sink.device.id);
  for (auto& source : sources) {
    // For a filter source over "card.monitor", the first hop moves to that monitor and the second
    // finds its sink "card", which final_sink then follows further. A microphone has neither
    // monitor nor master, so the walk ends with sink_behind unset.
    const Found* at = &source;
    for (int hops = 0; hops < 8 && at; ++hops) {
      if (!at->monitor_of.empty()) {
        source.device.sink_behind = final_sink(sinks, at->monitor_of);
        break;
      }
      at = at->master.empty() ? nullptr : named(sources, at->master);
    }
  }
}

const char* direction_word(DeviceDirection direction) {
  return direction == DeviceDirection::Output ? "output" : "input";
}

// One device by name; none when the server does not know it.
Result<std::optional<Found>> find_device(Control& control, DeviceDirection direction,
                                         const std::string& name) {
  Query q;
  pa_operation* op =
      direction == DeviceDirection::Output
          ? pa_context_get_sink_info_by_name(control.context, name.c_str(), on_sink, &q)
          : pa_context_get_source_info_by_name(control.context, name.c_str(), on_source, &q);
  if (auto done = complete(control, op); !done) return done.error();
  if (q.found.empty()) {
    // PA_ERR_NOENTITY is the server's answer for an unknown name, so it becomes an empty optional;
    // other failures are reported as errors.
    if (q.failed && pa_context_errno(control.context) != PA_ERR_NOENTITY) {
      return context_error(control.context, "cannot read device '" + name + "'");
    }
    return std::optional<Found>{};
  }
  return std::optional<Found>{q.found.front()};
}

// For calls that cannot go on without the device: the empty optional from find_device becomes an
// error here.
Result<Found> existing_device(Control& control, const AudioDevice& device) {
  auto found = find_device(control, device.direction, device.id);
  if (!found) return found.error();
  if (!*found) {
    return Error{std::string("PulseAudio: no ") + direction_word(device.direction) + " device '" +
                 device.id + "'"};
  }
  return **found;
}

Result<void> require_output(const AudioDevice& device) {
  if (device.direction != DeviceDirection::Output) {
    return Error{"PulseAudio: '" + device.id + "' is not an output device"};
  }
  return {};
}

}  // namespace

std::string property(const pa_proplist* properties, const char* key) {
  // A null list and a missing key both read as empty, so callers can compare strings without null
  // checks.
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

std::string device_class(const pa_proplist* properties) {
  std::string kind = property(properties, PA_PROP_DEVICE_CLASS);
  // The factory name counts only when no class is given; is_virtual_device then sees "abstract"
  // and treats the sink as virtual.
  if (kind.empty() && property(properties, "factory.name") == "support.null-audio-sink") {
    return "abstract";
  }
  return kind;
}

// Reads one pair per round and returns the first match. For "sink_name=fx master='my sink'" and
// key "master", the first round reads "fx" and stops at the space; the second skips it and returns
// "my sink".
std::string module_argument_value(std::string_view arguments, std::string_view key) {
  size_t at = 0;
  while (at < arguments.size()) {
    while (at < arguments.size() && arguments[at] == ' ') ++at;
    const size_t equals = arguments.find('=', at);
    // Without another '=' no pair can follow, so the rest is ignored.
    if (equals == std::string_view::npos) break;
    const std::string_view name = arguments.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    const char quote = at < arguments.size() ? arguments[at] : '\0';
    if (quote == '\'' || quote == '"') {
      for (++at; at < arguments.size() && arguments[at] != quote; ++at) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. As the very last character it is kept itself.
        if (arguments[at] == '\\' && at + 1 < arguments.size()) ++at;
        value.push_back(arguments[at]);
      }
      // Steps over the closing quote. If the quote was never closed, this goes past the end, and
      // the outer loop's test stops there.
      ++at;
    } else {
      for (; at < arguments.size() && arguments[at] != ' '; ++at) value.push_back(arguments[at]);
    }
    if (name == key) return value;
  }
  return "";
}

Result<std::vector<AudioDevice>> list_devices(const PulseLayerOptions& options) {
  auto control = connect_control(options);
  if (!control) return control.error();
  Query sinks;
  Query sources;
  // The three requests run one after another on one connection, so together they must finish
  // before its single deadline.
  pa_operation* sink_op = pa_context_get_sink_info_list((*control)->context, on_sink, &sinks);
  if (auto done = complete(**control, sink_op); !done) return done.error();
  pa_operation* source_op =
      pa_context_get_source_info_list((*control)->context, on_source, &sources);
  if (auto done = complete(**control, source_op); !done) return done.error();
  ModuleQuery modules;
  pa_operation* module_op =
      pa_context_get_module_info_list((*control)->context, on_module, &modules);
  if (auto done = complete(**control, module_op); !done) return done.error();
  if (sinks.failed || sources.failed) {
    return context_error((*control)->context, "cannot list devices");
  }
  // Without the modules only PipeWire's remaps go unresolved.
  if (!modules.failed) {
    masters_from_modules(modules, sinks.found);
    masters_from_modules(modules, sources.found);
  }
  // Needs the masters filled in above, and must come before the devices are moved out below, since
  // the walks search by device id.
  resolve_sinks_behind(sinks.found, sources.found);
  std::vector<AudioDevice> devices;
  devices.reserve(sinks.found.size() + sources.found.size());
  for (auto* q : {&sinks, &sources}) {
    for (auto& f : q->found) devices.push_back(std::move(f.device));
  }
  return devices;
}

Result<std::optional<AudioDevice>> default_device(const PulseLayerOptions& options,
                                                  DeviceDirection direction) {
  auto control = connect_control(options);
  if (!control) return control.error();
  // Copies of the names are needed because the server info is gone once the callback returns.
  struct Names {
    std::string sink, source;
  } names;
  pa_operation* op =
      pa_context_get_server_info((*control)->context,
                                 [](pa_context*, const pa_server_info* info, void* userdata) {
                                   auto* n = static_cast<Names*>(userdata);
                                   if (!info) return;
                                   if (info->default_sink_name) n->sink = info->default_sink_name;
                                   if (info->default_source_name)
                                     n->source = info->default_source_name;
                                 },
                                 &names);
  if (auto done = complete(**control, op); !done) return done.error();
  const std::string& name = direction == DeviceDirection::Output ? names.sink : names.source;
  // No name was reported, either because the server has no default or because the callback got no
  // info; both count as no device.
  if (name.empty()) return std::optional<AudioDevice>{};
  auto found = find_device(**control, direction, name);
  if (!found) return found.error();
  // A default that the server names but cannot find is also no device, not an error.
  if (!*found) return std::optional<AudioDevice>{};
  return std::optional<AudioDevice>{(*found)->device};
}

Result<StreamConfig> default_config(const PulseLayerOptions& options, const AudioDevice& device,
                                    DeviceDirection direction) {
  // Checked before connecting, so a wrong direction costs no round trip.
  if (device.direction != direction) {
    return Error{"PulseAudio: '" + device.id + "' is not an " + direction_word(direction) +
                 " device"};
  }
  auto control = connect_control(options);
  if (!control) return control.error();
  auto found = existing_device(**control, device);
  if (!found) return found.error();
  StreamConfig config;
  config.sample_rate = found->spec.rate;
  // A 6-channel device gives 2 and a mono one stays at 1; the lower bound keeps a zero count out
  // of the configuration.
  config.channels = static_cast<uint16_t>(std::clamp<int>(found->spec.channels, 1, 2));
  config.format = SampleFormat::F32;
  return config;
}

Result<void> set_output_volume(const PulseLayerOptions& options, const AudioDevice& device,
                               float scalar) {
  if (auto out = require_output(device); !out) return out;
  // std::clamp lets NaN through, and std::lround has no usable result for it, so it must be
  // refused here.
  if (!std::isfinite(scalar)) return Error{"PulseAudio: volume must be a finite number"};
  auto control = connect_control(options);
  if (!control) return control.error();
  auto found = existing_device(**control, device);
  if (!found) return found.error();
  const double clamped = std::clamp<double>(scalar, 0.0, 1.0);
  pa_cvolume volume;
  // The volume needs as many channels as the sink, hence the lookup. All of them get the same
  // level, which evens out any balance: 0.5 becomes 32768 of 65536 on each.
  pa_cvolume_set(&volume, found->volume.channels,
                 static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM)));
  int success = 0;
  pa_operation* op = pa_context_set_sink_volume_by_name(
      (*control)->context, device.id.c_str(), &volume,
      [](pa_context*, int ok, void* userdata) { *static_cast<int*>(userdata) = ok; }, &success);
  if (auto done = complete(**control, op); !done) return done;
  // complete only tells that the request ended; this flag is the server's answer. It starts at 0,
  // so it counts as a refusal unless the callback reports success.
  if (!success)
    return context_error((*control)->context, "cannot set the volume of '" + device.id + "'");
  return {};
}

Result<float> output_volume(const PulseLayerOptions& options, const AudioDevice& device) {
  if (auto out = require_output(device); !out) return out.error();
  auto control = connect_control(options);
  if (!control) return control.error();
  auto found = existing_device(**control, device);
  if (!found) return found.error();
  // The loudest channel decides: levels of 32768 and 16384 give 0.5.
  return static_cast<float>(static_cast<double>(pa_cvolume_max(&found->volume)) / PA_VOLUME_NORM);
}

}  // namespace ondara::platform::pulse
