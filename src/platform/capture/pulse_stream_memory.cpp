#include "platform/capture/pulse_stream_memory.h"

#include <pulse/ext-stream-restore.h>

#include <algorithm>
#include <thread>

#include "platform/audio/pulse/control.h"
#include "platform/capture/pulse_stream_list.h"

namespace ondara::platform::pulse {

namespace {

struct MemoryEntry {
  std::string name;
  std::string device;
  pa_channel_map map{};
  pa_cvolume volume{};
  int mute = 0;
};

struct MemoryQuery {
  std::vector<MemoryEntry> entries;
  bool failed = false;
};

// PulseAudio's stream-restore entries naming `from` are made to name `to`.
unsigned rewrite_restore_entries(Control& control, const std::string& from, const std::string& to) {
  MemoryQuery q;
  pa_operation* op = pa_ext_stream_restore_read(
      control.context,
      [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* q = static_cast<MemoryQuery*>(userdata);
        if (eol < 0) q->failed = true;
        if (eol != 0 || !info || !info->name || !info->device) return;
        q->entries.push_back(
            MemoryEntry{info->name, info->device, info->channel_map, info->volume, info->mute});
      },
      &q);
  // A server without stream memory refuses the request: nothing to rewrite.
  if (auto done = complete(control, op); !done || q.failed) return 0u;
  unsigned rewritten = 0;
  for (auto& entry : q.entries) {
    if (entry.device != from) continue;
    pa_ext_stream_restore_info info{};
    info.name = entry.name.c_str();
    info.channel_map = entry.map;
    info.volume = entry.volume;
    info.device = to.c_str();
    info.mute = entry.mute;
    int ok = 0;
    pa_operation* write = pa_ext_stream_restore_write(control.context, PA_UPDATE_REPLACE, &info,
                                                      1, 1, store_success, &ok);
    if (auto done = complete(control, write); done && ok) ++rewritten;
  }
  return rewritten;
}

// Runs the connection's loop until the stream with `index` is listed on a
// sink (`sink` empty: any), polling every 5 ms; false at the deadline.
bool await_stream_on(Control& control, uint32_t index, const std::string& sink) {
  const auto deadline = std::chrono::steady_clock::now() + control.timeout;
  for (;;) {
    auto streams = list_playing_on(control);
    if (!streams) return false;
    for (const auto& s : *streams) {
      if (s.index == index && !s.sink.empty() && (sink.empty() || s.sink == sink)) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void set_if(pa_proplist* list, const char* key, const std::optional<std::string>& value) {
  if (value) pa_proplist_sets(list, key, value->c_str());
}

// WirePlumber keys its memory by the first of media.role, application.id,
// application.name and media.name a stream has, and stores a stream's output
// when the stream is moved. A paused stream with the application's identity,
// linked and then moved to `app.output`, makes that the output it stores.
Result<void> remember_output(const PulseLayerOptions& options, const RememberedApp& app) {
  const StreamIdentity& id = app.identity;
  auto control = connect_control(options);
  if (!control) return control.error();
  pa_proplist* props = pa_proplist_new();
  set_if(props, PA_PROP_MEDIA_ROLE, id.media_role);
  set_if(props, PA_PROP_APPLICATION_ID, id.application_id);
  set_if(props, PA_PROP_APPLICATION_NAME, id.application_name);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  const std::string name = id.media_name.value_or("ondara");
  pa_stream* stream = pa_stream_new_with_proplist((*control)->context, name.c_str(), &spec,
                                                  nullptr, props);
  pa_proplist_free(props);
  if (!stream) return context_error((*control)->context, "cannot make a stream");
  Result<void> result;
  if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_START_CORKED, nullptr,
                                 nullptr) < 0) {
    result = context_error((*control)->context, "cannot open a stream");
  } else if (auto ready = run_until(**control, [stream] {
               const auto state = pa_stream_get_state(stream);
               return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
             });
             !ready || pa_stream_get_state(stream) != PA_STREAM_READY) {
    result = ready ? context_error((*control)->context, "cannot open a stream") : ready;
  } else {
    // Moved before the session manager has linked it, the stream might be
    // unknown to the part that stores the move.
    const uint32_t index = pa_stream_get_index(stream);
    if (!await_stream_on(**control, index, "")) {
      result = Error{"PulseAudio: a paused stream was never linked"};
    } else if (auto moved = move_stream_on(**control, index, app.output); !moved) {
      result = moved;
    } else if (!await_stream_on(**control, index, app.output)) {
      result = Error{"PulseAudio: a paused stream never reached '" + app.output + "'"};
    }
  }
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  return result;
}

}  // namespace

Result<bool> runs_on_pipewire(Control& control) {
  std::string name;
  pa_operation* op = pa_context_get_server_info(
      control.context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        if (info && info->server_name) *static_cast<std::string*>(userdata) = info->server_name;
      },
      &name);
  if (auto done = complete(control, op); !done) return done.error();
  return name.find("PipeWire") != std::string::npos;
}

Result<unsigned> rewrite_stream_memory(const PulseLayerOptions& options, const std::string& from,
                                       const std::string& to,
                                       const std::vector<RememberedApp>& ended) {
  auto control = connect_control(options);
  if (!control) return control.error();
  auto pipewire = runs_on_pipewire(**control);
  if (!pipewire) return pipewire.error();
  if (!*pipewire) return rewrite_restore_entries(**control, from, to);
  unsigned told = 0;
  std::vector<StreamIdentity> done;
  for (const auto& app : ended) {
    // Without role, id or name the key would be this program's own name.
    const StreamIdentity& id = app.identity;
    if (!id.media_role && !id.application_id && !id.application_name) continue;
    if (std::find(done.begin(), done.end(), app.identity) != done.end()) continue;
    done.push_back(app.identity);
    if (remember_output(options, app)) ++told;
  }
  return told;
}

}  // namespace ondara::platform::pulse
