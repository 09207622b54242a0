/*
 * Lists sinks, playback streams and record streams, and moves playback streams, on a connection
 * the caller owns. Stream records refer to sinks and sources by index, so the listings first fetch
 * the tables, collect the streams with their raw indexes, and join the two into names once the
 * replies are complete. Callbacks fill a query struct on the caller's stack, which is read only
 * after complete() has returned success. Requests run one after another, so a listing is not an
 * atomic snapshot.
 */
#include "platform/capture/pulse_stream_list.h"

#include <utility>

#include "platform/capture/pulse_stream_info.h"

namespace ondara::platform::pulse {

namespace {

// The deadline is an absolute time kept in the connection. Without a restart before each request,
// a connection older than its time-out would start its next request with the deadline already
// past.
void restart_deadline(Control& control) {
  control.deadline = std::chrono::steady_clock::now() + control.timeout;
}

struct SinkQuery {
  std::map<uint32_t, SinkEntry> by_index;
  bool failed = false;
};

// Called once per sink with eol 0, then a last time with a positive eol at the end of the list or
// a negative one on error. Names are copied because the record belongs to the library and is valid
// only during the call.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<SinkQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  SinkEntry entry;
  entry.name = info->name ? info->name : "";
  // A sink not made by a module keeps `module` unset instead of carrying the invalid index.
  if (info->owner_module != PA_INVALID_INDEX) entry.module = info->owner_module;
  entry.rate = info->sample_spec.rate;
  q->by_index[info->index] = std::move(entry);
}

// Keeps the sink index beside each stream, since PlayingStream has room only for the sink's name,
// which is filled in later.
struct PlayingQuery {
  std::vector<std::pair<uint32_t, PlayingStream>> streams;  // sink index, stream
  bool failed = false;
};

void on_playing(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* q = static_cast<PlayingQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) return;
  q->streams.emplace_back(info->sink, stream_from_info(*info));
}

struct SourceInfo {
  std::string name;
  // Also what the server gives for a source that is not a sink's monitor. No sink has this index,
  // so the lookup in list_recording_on finds nothing for it.
  uint32_t monitor_of = PA_INVALID_INDEX;
};

// Shared by the source and the record-stream request, so an error in either reply fails the whole
// listing.
struct RecordingQuery {
  std::map<uint32_t, SourceInfo> sources;
  std::vector<std::pair<uint32_t, RecordingStream>> streams;  // source index, stream
  bool failed = false;
};

}  // namespace

Result<std::map<uint32_t, SinkEntry>> sink_table(Control& control) {
  restart_deadline(control);
  SinkQuery q;
  pa_operation* op = pa_context_get_sink_info_list(control.context, on_sink, &q);
  if (auto done = complete(control, op); !done) return done.error();
  if (q.failed) return context_error(control.context, "cannot list the outputs");
  return std::move(q.by_index);
}

Result<std::vector<PlayingStream>> list_playing_on(Control& control) {
  auto sinks = sink_table(control);
  if (!sinks) return sinks.error();
  restart_deadline(control);
  PlayingQuery q;
  pa_operation* op = pa_context_get_sink_input_info_list(control.context, on_playing, &q);
  if (auto done = complete(control, op); !done) return done.error();
  if (q.failed) return context_error(control.context, "cannot list the playback streams");
  std::vector<PlayingStream> streams;
  streams.reserve(q.streams.size());
  for (auto& [sink, stream] : q.streams) {
    // A stream whose sink is missing from the table, say one created after the table was read, is
    // still listed but with no sink name. The stream memory code relies on this: it takes an empty
    // name as not linked yet and asks again.
    if (auto it = sinks->find(sink); it != sinks->end()) stream.sink = it->second.name;
    streams.push_back(std::move(stream));
  }
  return streams;
}

Result<void> move_stream_on(Control& control, uint32_t stream, const std::string& sink) {
  restart_deadline(control);
  // store_success writes the server's answer here; a refused move, such as one for a stream that
  // has ended, is told apart from a failed connection this way.
  int ok = 0;
  pa_operation* op =
      pa_context_move_sink_input_by_name(control.context, stream, sink.c_str(), store_success, &ok);
  if (auto done = complete(control, op); !done) return done;
  if (!ok) {
    return context_error(control.context,
                         "cannot move stream " + std::to_string(stream) + " to '" + sink + "'");
  }
  return {};
}

// Resolves two steps by index: record stream to source, then source to the sink it monitors. For
// example, a stream on source 7 whose monitor_of is 3 gets source 7's name as `source` and sink
// 3's name as `monitor_of`.
Result<std::vector<RecordingStream>> list_recording_on(Control& control) {
  auto sinks = sink_table(control);
  if (!sinks) return sinks.error();
  RecordingQuery q;
  restart_deadline(control);
  pa_operation* sources = pa_context_get_source_info_list(
      control.context,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* q = static_cast<RecordingQuery*>(userdata);
        if (eol < 0) q->failed = true;
        if (eol != 0 || !info) return;
        q->sources[info->index] = SourceInfo{info->name ? info->name : "", info->monitor_of_sink};
      },
      &q);
  if (auto done = complete(control, sources); !done) return done.error();
  restart_deadline(control);
  pa_operation* outputs = pa_context_get_source_output_info_list(
      control.context,
      [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
        auto* q = static_cast<RecordingQuery*>(userdata);
        if (eol < 0) q->failed = true;
        if (eol != 0 || !info) return;
        RecordingStream s;
        s.index = info->index;
        s.pid = pid_property(info->proplist);
        s.corked = info->corked != 0;
        q->streams.emplace_back(info->source, std::move(s));
      },
      &q);
  if (auto done = complete(control, outputs); !done) return done.error();
  if (q.failed) return context_error(control.context, "cannot list the record streams");
  std::vector<RecordingStream> streams;
  for (auto& [source, stream] : q.streams) {
    if (auto it = q.sources.find(source); it != q.sources.end()) {
      stream.source = it->second.name;
      // For a microphone the lookup fails and `monitor_of` stays unset, which separates streams
      // recording an output from those recording an input.
      if (auto sink = sinks->find(it->second.monitor_of); sink != sinks->end()) {
        stream.monitor_of = sink->second.name;
      }
    }
    streams.push_back(std::move(stream));
  }
  return streams;
}

}  // namespace ondara::platform::pulse
