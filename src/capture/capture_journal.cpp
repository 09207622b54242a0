/*
 * Turns the capture journal into JSON text and back, loads and deletes its file, and makes and
 * takes apart the names of private sinks. Loading goes through parse_journal, which checks size
 * and encoding before it reads any JSON; read_journal turns a failure there into "no journal".
 * Session ids, sink names and the session lookup depend on each other: the id holds no underscore,
 * so the first one after the prefix ends it.
 */
#include "capture/capture_journal.h"

#include <fstream>
#include <iterator>
#include <random>

#include "util/json/reader.h"
#include "util/json/writer.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace ondara {

namespace {

// Calls written ondara::json_read go to the shared readers for plain values; the overloads in this
// unnamed namespace read the journal's own records.
bool json_read(JsonReader& r, JournalSink& sink) {
  return json_read_record(r, "JournalSink",
                          {{"name", [&](JsonReader& r) { return ondara::json_read(r, sink.name); }},
                           {"module", [&](JsonReader& r) { return ondara::json_read(r, sink.module); }}});
}

bool json_read(JsonReader& r, platform::StreamIdentity& id) {
  auto field = [](std::string_view name, std::optional<std::string>& value) {
    return JsonField{name, [&value](JsonReader& r) { return ondara::json_read(r, value); },
                     JsonField::kOptional};
  };
  return json_read_record(r, "StreamIdentity",
                          {field("media.role", id.media_role),
                           field("application.id", id.application_id),
                           field("application.name", id.application_name),
                           field("media.name", id.media_name)});
}

bool json_read(JsonReader& r, JournalStream& s) {
  return json_read_record(
      r, "JournalStream",
      {{"index", [&](JsonReader& r) { return ondara::json_read(r, s.index); }},
       {"pid", [&](JsonReader& r) { return ondara::json_read(r, s.pid); }},
       {"binary", [&](JsonReader& r) { return ondara::json_read(r, s.binary); }},
       {"original_sink", [&](JsonReader& r) { return ondara::json_read(r, s.original_sink); }},
       {"volume", [&](JsonReader& r) { return ondara::json_read(r, s.volume); }},
       {"moved_to", [&](JsonReader& r) { return ondara::json_read(r, s.moved_to); },
        JsonField::kOptional},
       {"identity", [&](JsonReader& r) { return json_read(r, s.identity); },
        JsonField::kOptional}});
}

void write_identity(JsonOut& out, const platform::StreamIdentity& id) {
  out.begin_object();
  for (const auto& [name, value] :
       {std::pair{"media.role", &id.media_role}, std::pair{"application.id", &id.application_id},
        std::pair{"application.name", &id.application_name},
        std::pair{"media.name", &id.media_name}}) {
    // An unset field is left out instead of written as an empty string, so that reading the
    // journal back keeps "unset" and "empty" apart.
    if (!*value) continue;
    out.key(name);
    out.string(**value);
  }
  out.end_object();
}

bool json_read(JsonReader& r, CaptureJournal& j) {
  return json_read_record(
      r, "CaptureJournal",
      {{"session", [&](JsonReader& r) { return ondara::json_read(r, j.session); }},
       {"sinks",
        [&](JsonReader& r) {
          // Emptied first so that the list read replaces what `j` held. An entry is added only
          // once its whole record has been read.
          j.sinks.clear();
          return json_read_list(r, [&](JsonReader& er) {
            JournalSink sink;
            if (!json_read(er, sink)) return false;
            j.sinks.push_back(std::move(sink));
            return true;
          });
        }},
       {"streams", [&](JsonReader& r) {
          j.streams.clear();
          return json_read_list(r, [&](JsonReader& er) {
            JournalStream s;
            if (!json_read(er, s)) return false;
            j.streams.push_back(std::move(s));
            return true;
          });
        }}});
}

}  // namespace

// The keys must stay the same as those the json_read overloads look for, or the program cannot
// read its own journal. moved_to and identity are written even when empty, though the reader can
// do without them.
std::string journal_text(const CaptureJournal& journal) {
  JsonOut out;
  out.begin_object();
  out.key("session");
  out.string(journal.session);
  out.key("sinks");
  out.begin_array();
  for (const auto& sink : journal.sinks) {
    out.begin_object();
    out.key("name");
    out.string(sink.name);
    out.key("module");
    out.u64(sink.module);
    out.end_object();
  }
  out.end_array();
  out.key("streams");
  out.begin_array();
  for (const auto& s : journal.streams) {
    out.begin_object();
    out.key("index");
    out.u64(s.index);
    out.key("pid");
    out.u64(s.pid);
    out.key("binary");
    out.string(s.binary);
    out.key("original_sink");
    out.string(s.original_sink);
    out.key("volume");
    out.f32(s.volume);
    out.key("moved_to");
    out.string(s.moved_to);
    out.key("identity");
    write_identity(out, s.identity);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out.text);
}

Result<CaptureJournal> parse_journal(std::string_view text) {
  if (text.size() > kJournalLimit) return make_error("journal over 1 MiB");
  if (!valid_utf8(text)) return make_error("journal is not UTF-8");
  JsonReader r = json_text_reader(text);
  CaptureJournal journal;
  // The end check refuses text that goes on after the journal object.
  if (!json_read(r, journal) || !json_read_end(r)) return make_error(r.error_text());
  return journal;
}

Result<std::filesystem::path> journal_path() {
  auto dir = app_state_dir();
  if (!dir) return dir.error();
  return *dir / kJournalFile;
}

std::optional<CaptureJournal> read_journal(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  // One byte more than the limit is asked for, so that a file that is too long shows itself: it
  // yields 1048577 bytes and parse_journal refuses it, while one of exactly 1048576 passes the
  // size check. A shorter file ends the read early, and gcount tells how much arrived.
  text.resize(kJournalLimit + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  auto journal = parse_journal(text);
  if (!journal) return std::nullopt;
  return std::move(*journal);
}

// An absent file is no error here, and a failed removal is not reported.
void delete_journal(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string private_sink_name(std::string_view session, uint32_t pid) {
  return std::string(kPrivateSinkPrefix) + std::string(session) + "_" + std::to_string(pid);
}

bool is_private_sink(std::string_view sink) { return sink.starts_with(kPrivateSinkPrefix); }

// "ondara_capture_0123456789abcdef_4711" gives "0123456789abcdef"; without a second underscore the
// whole rest is the session. The result points into the caller's text and must not outlive it.
std::string_view private_sink_session(std::string_view sink) {
  if (!is_private_sink(sink)) return {};
  sink.remove_prefix(kPrivateSinkPrefix.size());
  return sink.substr(0, sink.find('_'));
}

std::string new_session_id() {
  std::random_device device;
  std::uniform_int_distribution<uint64_t> pick;
  const uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device() ^ pick(device);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(16, '0');
  // Takes four bits at a time from the top: i = 0 shifts by 60, i = 15 by 0. Leading zeros stay,
  // so the id has 16 digits for any value.
  for (size_t i = 0; i < 16; ++i) id[i] = kHex[(value >> (60 - 4 * i)) & 0xf];
  return id;
}

}  // namespace ondara
