#include "capture/hand_back.h"

#include <algorithm>
#include <thread>

#include "capture/driverless_log.h"
#include "util/log.h"

namespace ondara {

namespace {

using platform::CaptureLayer;
using platform::PlayingStream;
using platform::SinkEntry;

// The server's present state, read once per hand-back.
struct ServerView {
  std::vector<SinkEntry> sinks;
  std::vector<PlayingStream> playing;
  std::string fallback;  // the default output; empty when there is none
};

std::optional<ServerView> read_server(const CaptureLayer& layer) {
  auto sinks = layer.list_sinks();
  auto playing = layer.list_playing();
  if (!sinks || !playing) return std::nullopt;
  ServerView view{std::move(*sinks), std::move(*playing), {}};
  if (auto output = layer.default_output(); output && !is_private_sink(output->name)) {
    view.fallback = output->name;
  }
  return view;
}

bool sink_known(const ServerView& view, const std::string& name) {
  return std::any_of(view.sinks.begin(), view.sinks.end(),
                     [&](const SinkEntry& s) { return s.name == name; });
}

// Where a stream on a private sink goes back to: the sink it came from when
// the journal knows it (for the same process) and it still exists, else the
// default output.
std::string return_sink(const ServerView& view, const CaptureJournal* journal,
                        const PlayingStream& stream) {
  if (journal) {
    for (const auto& entry : journal->streams) {
      if (entry.index != stream.index) continue;
      const bool same_app = !stream.pid || *stream.pid == entry.pid;
      if (same_app && !is_private_sink(entry.original_sink) &&
          sink_known(view, entry.original_sink)) {
        return entry.original_sink;
      }
    }
  }
  return view.fallback;
}

// Whether `sink` is named after the journal's stream's process.
bool named_after(const JournalStream& entry, const CaptureJournal& journal,
                 const std::string& sink) {
  return sink.ends_with("_" + std::to_string(entry.pid)) &&
         private_sink_session(sink) == journal.session;
}

// The sink a private sink's application played on before: the journal's
// original sink of a stream of that pid, else the default output.
std::string original_sink_of(const ServerView& view, const CaptureJournal* journal,
                             const std::string& sink) {
  if (journal) {
    for (const auto& entry : journal->streams) {
      if (named_after(entry, *journal, sink) && !is_private_sink(entry.original_sink) &&
          sink_known(view, entry.original_sink)) {
        return entry.original_sink;
      }
    }
  }
  return view.fallback;
}

// Whether the journal's stream was moved onto `sink` (journals of earlier
// versions do not say: a stream of the process the sink is named after).
bool moved_onto(const JournalStream& entry, const CaptureJournal& journal, const std::string& sink) {
  return entry.moved_to.empty() ? named_after(entry, journal, sink) : entry.moved_to == sink;
}

// The applications whose streams on `sink` ended while captured, each with
// the output it played on (the default output when that is gone).
std::vector<platform::RememberedApp> ended_on(const ServerView& view, const CaptureJournal* journal,
                                              const std::string& sink) {
  std::vector<platform::RememberedApp> ended;
  if (!journal) return ended;
  for (const auto& entry : journal->streams) {
    if (!moved_onto(entry, *journal, sink)) continue;
    const bool playing = std::any_of(view.playing.begin(), view.playing.end(),
                                     [&](const PlayingStream& s) { return s.index == entry.index; });
    if (playing) continue;
    const bool own_output = !is_private_sink(entry.original_sink) &&
                            sink_known(view, entry.original_sink);
    const std::string output = own_output ? entry.original_sink : view.fallback;
    if (!output.empty()) ended.push_back({entry.identity, output});
  }
  return ended;
}

struct Move {
  uint32_t stream = 0;
  std::string target;
  bool corked = false;  // before the move
};

// PipeWire links a moved stream a moment after the move is answered, and
// until then lists it as paused: a sink removed meanwhile sends the stream to
// the default output. Now and then it answers a move and never applies it:
// one not applied within half a second is asked again. Waits (up to 3 s)
// until each stream plays on its target as it played before, or is gone;
// PulseAudio has moved them already.
void await_moves(const CaptureLayer& layer, const std::vector<Move>& moves) {
  if (moves.empty()) return;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto asked = start;
  for (;;) {
    auto playing = layer.list_playing();
    if (!playing) return;
    std::vector<const Move*> pending;
    for (const auto& m : moves) {
      const bool waiting = std::any_of(playing->begin(), playing->end(), [&](const PlayingStream& s) {
        return s.index == m.stream && (s.sink != m.target || (s.corked && !m.corked));
      });
      if (waiting) pending.push_back(&m);
    }
    const auto now = Clock::now();
    if (pending.empty() || now - start > std::chrono::seconds(3)) return;
    if (now - asked > std::chrono::milliseconds(500)) {
      for (const Move* m : pending) (void)layer.move_stream(m->stream, m->target);
      asked = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Moves every stream off `sink`, then removes the sink; gives the streams moved.
unsigned hand_back_sink(const CaptureLayer& layer, const ServerView& view,
                        const CaptureJournal* journal, const std::string& sink) {
  std::vector<Move> moves;
  for (const auto& stream : view.playing) {
    if (stream.sink != sink) continue;
    const std::string target = return_sink(view, journal, stream);
    if (!target.empty() && layer.move_stream(stream.index, target)) {
      moves.push_back({stream.index, target, stream.corked});
    }
  }
  const auto moved = static_cast<unsigned>(moves.size());
  // The server remembers the private sink for an application whose stream
  // ended while captured: its next stream goes where it played before.
  (void)layer.rewrite_stream_memory(sink, original_sink_of(view, journal, sink),
                                    ended_on(view, journal, sink));
  await_moves(layer, moves);
  for (const auto& entry : view.sinks) {
    if (entry.name == sink && entry.module) (void)layer.unload_module(*entry.module);
  }
  return moved;
}

// Not synced to the disk: a power loss ends the sound server and with it
// every move the journal records, while a sync on a busy disk held a new
// stream of a captured application on the real output for 100 ms and more.
void write_locked(CaptureShared& shared) {
  if (!shared.undo) return;
  std::lock_guard restore(restore_mutex());
  (void)shared.undo->write(std::string(kJournalFile), journal_text(shared.journal),
                           /*durable=*/false);
}

}  // namespace

static std::string& running() {
  static std::string session;
  return session;
}

void set_running_session(const std::string& session) {
  std::lock_guard restore(restore_mutex());
  running() = session;
}

std::mutex& restore_mutex() {
  static std::mutex mutex;
  return mutex;
}

void journal_begin(CaptureShared& shared) {
  std::lock_guard lock(shared.journal_mutex);
  write_locked(shared);
}

void journal_add_sink(CaptureShared& shared, const JournalSink& sink) {
  std::lock_guard lock(shared.journal_mutex);
  shared.journal.sinks.push_back(sink);
  write_locked(shared);
}

void journal_add_stream(CaptureShared& shared, const JournalStream& stream) {
  std::lock_guard lock(shared.journal_mutex);
  for (const auto& s : shared.journal.streams) {
    if (s.index == stream.index) return;  // the first original counts
  }
  shared.journal.streams.push_back(stream);
  write_locked(shared);
}

void journal_forget_pid(CaptureShared& shared, uint32_t pid, const std::string& sink) {
  std::lock_guard lock(shared.journal_mutex);
  std::erase_if(shared.journal.sinks, [&](const JournalSink& s) { return s.name == sink; });
  std::erase_if(shared.journal.streams,
                [&](const JournalStream& s) { return s.pid == pid || s.moved_to == sink; });
  write_locked(shared);
}

CaptureJournal journal_copy(CaptureShared& shared) {
  std::lock_guard lock(shared.journal_mutex);
  return shared.journal;
}

void restore_process_volume(CaptureShared& shared, uint32_t pid) {
  const std::string sink = private_sink_name(shared.session, pid);
  const CaptureJournal journal = journal_copy(shared);
  if (auto view = read_server(*shared.layer)) {
    const unsigned moved = hand_back_sink(*shared.layer, *view, &journal, sink);
    log_driverless("restored pid " + std::to_string(pid) + " (" + std::to_string(moved) +
                   " stream(s) back on their own output)");
  }
  journal_forget_pid(shared, pid, sink);
}

unsigned hand_back_session(CaptureShared& shared) {
  const CaptureJournal journal = journal_copy(shared);
  unsigned moved = 0;
  if (auto view = read_server(*shared.layer)) {
    for (const auto& entry : view->sinks) {
      if (private_sink_session(entry.name) == shared.session) {
        moved += hand_back_sink(*shared.layer, *view, &journal, entry.name);
      }
    }
  }
  std::lock_guard lock(shared.journal_mutex);
  shared.journal.sinks.clear();
  shared.journal.streams.clear();
  if (shared.undo) {
    std::lock_guard restore(restore_mutex());
    (void)shared.undo->clear(std::string(kJournalFile));
  }
  return moved;
}

unsigned restore_app_volumes(const CaptureLayer& layer,
                             const std::optional<std::filesystem::path>& journal_file,
                             const std::string& running_session_given) {
  std::lock_guard restore(restore_mutex());
  // Any session of this process counts as running, also for a sweep that
  // began before it started.
  const std::string running_session =
      running_session_given.empty() ? running() : running_session_given;
  std::optional<CaptureJournal> journal;
  if (journal_file) journal = read_journal(*journal_file);
  const bool journal_running =
      journal && !running_session.empty() && journal->session == running_session;
  if (journal_running) journal.reset();
  unsigned moved = 0;
  auto view = read_server(layer);
  // Without the server nothing can be handed back: the journal waits for the next start.
  if (!view) return 0;
  {
    for (const auto& entry : view->sinks) {
      const auto session = private_sink_session(entry.name);
      if (!is_private_sink(entry.name) || (!running_session.empty() && session == running_session)) {
        continue;
      }
      moved += hand_back_sink(layer, *view, journal ? &*journal : nullptr, entry.name);
    }
  }
  if (journal_file && !journal_running) delete_journal(*journal_file);
  return moved;
}

std::optional<std::filesystem::path> capture_journal_file(const UndoJournal* undo) {
  if (undo) return undo->folder() / kJournalFile;
  if (auto path = journal_path()) return *path;
  return std::nullopt;
}

unsigned replay_journal(const CaptureLayer& layer, const CaptureJournal& journal) {
  std::lock_guard restore(restore_mutex());
  auto view = read_server(layer);
  if (!view) return 0;
  unsigned moved = 0;
  for (const auto& entry : view->sinks) {
    if (is_private_sink(entry.name) && private_sink_session(entry.name) == journal.session) {
      moved += hand_back_sink(layer, *view, &journal, entry.name);
    }
  }
  return moved;
}

UndoSection capture_undo_section(std::shared_ptr<const CaptureLayer> layer) {
  return {std::string(kJournalFile), [layer](const std::string& content) {
            auto journal = parse_journal(content);
            if (!journal) return;
            const unsigned restored = replay_journal(*layer, *journal);
            if (restored > 0) {
              log_line("[ondara] restored " + std::to_string(restored) +
                       " app volume(s) left attenuated by a previous run");
            }
          }};
}

void restore_left_captured_at_start(std::shared_ptr<const platform::CaptureLayer> layer) {
  if (!layer) return;
  try {
    std::thread([layer] {
      std::optional<std::filesystem::path> file;
      if (auto path = journal_path()) file = *path;
      const unsigned restored = restore_app_volumes(*layer, file);
      if (restored > 0) {
        log_line("[ondara] restored " + std::to_string(restored) +
                 " app volume(s) left attenuated by a previous run");
      }
    }).detach();
  } catch (const std::system_error&) {
    // The next capture start, the exit or repair_app_volumes hands them back.
  }
}

}  // namespace ondara
