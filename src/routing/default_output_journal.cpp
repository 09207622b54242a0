/*
 * Writes and replays the journal entry that names the output to make default again. The undo
 * section passes the stored text to the replay, which parses it, checks that the current default
 * is a virtual sink and only then switches. Failures along the way are mostly logged, and none is
 * returned to the caller.
 */
#include "routing/default_output_journal.h"

#include "routing/render_endpoints.h"
#include "util/json/reader.h"
#include "util/json/writer.h"
#include "util/log.h"

namespace ondara {

namespace {

struct DefaultOutputRecord {
  std::string restore;
};

bool json_read(JsonReader& r, DefaultOutputRecord& record) {
  return json_read_record(r, "DefaultOutputRecord",
                          {{"restore", [&](JsonReader& r) { return json_read(r, record.restore); }}});
}

// Whether the sink named `id` is virtual (the cable, a null sink, a remap);
// an unknown sink is not.
Result<bool> sink_is_virtual(const platform::RoutingLayer& routing, const std::string& id) {
  // A failed listing is returned as an error, kept apart from "not virtual"; the replay leaves the
  // default untouched in both cases.
  auto sinks = routing.list_sinks();
  if (!sinks) return sinks.error();
  for (const platform::RenderSink& sink : *sinks)
    if (sink.name == id) return is_virtual_sink(sink);
  return false;
}

void replay_default_output(const platform::RoutingLayer& routing, const std::string& content) {
  auto record = json_parse<DefaultOutputRecord>(content);
  // An empty name counts as unreadable too, since it identifies no output to switch to.
  if (!record || record->restore.empty()) {
    log_line("[ondara] default output journal unreadable, left alone");
    return;
  }
  auto current = default_render_endpoint_id(routing);
  if (!current) {
    log_line("[ondara] default output not handed back: " + current.error_text());
    return;
  }
  auto virtual_default = sink_is_virtual(routing, *current);
  if (!virtual_default || !*virtual_default) return;  // the listener's own choice since
  if (auto set = set_default_output_endpoint(routing, record->restore); !set) {
    log_line("[ondara] default output not handed back to " + record->restore + ": " +
             set.error_text());
    return;
  }
  log_line("[ondara] default output handed back to " + record->restore +
           " after an unclean exit");
}

}  // namespace

std::string default_output_journal(const std::string& id) {
  std::string out = "{\"restore\":";
  // Appended as a JSON string, not pasted in, so quotes or backslashes in the id keep the record
  // parseable. An id of usb_out gives {"restore":"usb_out"}.
  json_append_string(out, id);
  out += "}";
  return out;
}

UndoSection default_output_undo_section(std::shared_ptr<const platform::RoutingLayer> routing) {
  // The callback holds its own shared pointer, which keeps the routing layer alive for as long as
  // the section exists.
  return {kDefaultOutputJournalFile,
          [routing](const std::string& content) { replay_default_output(*routing, content); }};
}

}  // namespace ondara
