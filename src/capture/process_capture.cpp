/*
 * Captures one application's sound on a thread: its playing streams are moved onto a private sink,
 * and that sink's monitor is recorded into the shared source for the pid. The loop reads sound
 * and, at a limited pace, looks at the server's streams; EscapeGuard turns each look into a
 * decision to move streams back, warn, exclude the application or release it. Each move is
 * journaled first, so that hand_back.h can return the streams. The shared lists each have their
 * own mutex, held only for the single change.
 */
#include "capture/process_capture.h"

#include <algorithm>
#include <thread>

#include "capture/call_detection.h"
#include "capture/driverless_log.h"
#include "capture/escape_guard.h"
#include "capture/hand_back.h"
#include "capture/process_tree.h"
#include "util/threads.h"

namespace ondara {

namespace {

using namespace std::chrono_literals;
using platform::PlayingStream;

// Also bounds how late a silent stream lets the loop notice stop or feedback.
constexpr auto kReadTimeout = 200ms;
// The streams are looked at when the server tells of a change, at most every
// 100 ms, and at least every second (the silence timer, and any news lost).
constexpr auto kLookAtMost = 100ms;
constexpr auto kLookAtLeast = 1s;

std::string pid_text(uint32_t pid) { return std::to_string(pid); }

bool tree_stream(const PlayingStream& s, uint32_t pid, const platform::ProcessSnapshot& ancestry) {
  // A stream without a pid never matches, which is what lets move_tree_streams read *s.pid
  // unchecked.
  return s.pid && in_process_tree(*s.pid, pid, ancestry);
}

void remove_pid(CapturedPids& captured, uint32_t pid) {
  std::lock_guard lock(captured.mutex);
  std::erase(captured.pids, pid);
}

void remove_source(CaptureShared& shared, uint32_t pid) {
  std::lock_guard lock(shared.sources_mutex);
  std::erase_if(shared.sources, [pid](const CaptureSource& s) { return s.pid == pid; });
}

void exclude(CaptureShared& shared, uint32_t pid) {
  std::lock_guard lock(shared.excluded_mutex);
  shared.excluded_pids.push_back(pid);
}

// What one look at the server tells about the application.
struct TreeState {
  bool active = false;   // one of its streams plays
  bool escaped = false;  // one of them plays outside the private sinks
};

// The server as the capture thread reaches it: through its record stream's
// connection while that lives, else on fresh connections.
struct ServerLink {
  std::function<Result<std::vector<PlayingStream>>()> list_playing;
  StreamMover move_stream;
};

ServerLink link_of(const platform::RecordStream& record) {
  return {record.list_playing, record.move_stream};
}

ServerLink link_of(const platform::CaptureLayer& layer) {
  return {layer.list_playing, layer.move_stream};
}

// Leaves the listing and its ancestry with the caller, so that a following move_tree_streams works
// on the same streams the decision was based on.
TreeState look(CaptureShared& shared, const ServerLink& link, uint32_t pid,
               const std::string& sink, std::vector<PlayingStream>& streams,
               platform::ProcessSnapshot& ancestry) {
  TreeState state;
  auto listed = link.list_playing();
  // A failed listing reads as neither active nor escaped and leaves the caller's earlier streams
  // in place.
  if (!listed) return state;
  streams = std::move(*listed);
  ancestry = stream_ancestry(*shared.layer, streams);
  for (const auto& s : streams) {
    if (s.corked || !tree_stream(s, pid, ancestry)) continue;
    state.active = true;
    // A stream on another private sink of this session is already captured there, so it has not
    // escaped.
    if (s.sink != sink && private_sink_session(s.sink) != shared.session) state.escaped = true;
  }
  return state;
}

// A null record means the start failed, and `error` says why.
struct Started {
  platform::RecordStreamPtr record;
  std::string error;
};

// Private sink, record stream, wake-up, first moves.
Started start_capture(CaptureShared& shared, uint32_t pid, uint32_t rate,
                      const std::string& sink) {
  Started started;
  auto streams = shared.layer->list_playing();
  if (!streams) return {nullptr, streams.error().text};
  const auto ancestry = stream_ancestry(*shared.layer, *streams);
  // The sink takes the rate of the tree's first playing stream that reports one: a 44100 Hz stream
  // with a capture rate of 48000 gives a 44100 Hz sink, still recorded at 48000.
  uint32_t sink_rate = rate;
  for (const auto& s : *streams) {
    if (!s.corked && tree_stream(s, pid, ancestry) && s.rate) {
      sink_rate = s.rate;
      break;
    }
  }
  auto module = shared.layer->load_private_sink(sink, sink_rate);
  if (!module) return {nullptr, module.error().text};
  // From here on a failing return leaves the sink loaded; run_process_capture undoes it through
  // restore_process_volume.
  journal_add_sink(shared, JournalSink{sink, *module});
  // Opened before the first move, so that the application's sound does not reach the private sink
  // with nobody recording it.
  auto record = shared.layer->open_record(sink + ".monitor", rate);
  if (!record) return {nullptr, record.error().text};
  if (auto kicked = shared.layer->kick_sink(sink); !kicked) return {nullptr, kicked.error().text};
  std::string error;
  if (move_tree_streams(shared, (*record)->move_stream, pid, sink, *streams, ancestry, &error) >
      0) {
    // One refused stream fails the whole start, even if others have moved; the caller hands those
    // back.
    return {nullptr, error};
  }
  return {std::move(*record), {}};
}

}  // namespace

// Splits stereo pairs into the pid's two channels: six samples give three frames, with samples 0,
// 2 and 4 on the left. An odd last sample is dropped, and so is the whole buffer when the pid has
// no source.
void append_to_source(CaptureShared& shared, uint32_t pid, const std::vector<float>& interleaved,
                      CaptureClock::time_point now) {
  const size_t frames = interleaved.size() / 2;
  std::lock_guard lock(shared.sources_mutex);
  for (auto& source : shared.sources) {
    if (source.pid != pid) continue;
    source.left.reserve(source.left.size() + frames);
    source.right.reserve(source.right.size() + frames);
    for (size_t i = 0; i < frames; ++i) {
      source.left.push_back(interleaved[2 * i]);
      source.right.push_back(interleaved[2 * i + 1]);
    }
    source.last_push = now;
    source.primed = true;
    return;
  }
}

// Moves the tree's playing streams onto `sink` and gives the number refused. It goes on after a
// refusal, and `error` keeps the text of the first one. Corked streams are left alone until a
// later look finds them playing.
size_t move_tree_streams(CaptureShared& shared, const StreamMover& move, uint32_t pid,
                         const std::string& sink, const std::vector<PlayingStream>& streams,
                         const platform::ProcessSnapshot& ancestry, std::string* error) {
  size_t refused = 0;
  for (const auto& s : streams) {
    if (s.corked || !tree_stream(s, pid, ancestry) || s.sink == sink) continue;
    // A stream already on a private sink of this session stays there.
    if (private_sink_session(s.sink) == shared.session) continue;
    // Written before the move, so a crash in between cannot leave a moved stream whose origin
    // nobody knows. When an escaped stream is moved again, journal_add_stream keeps the first
    // entry, and with it the original sink.
    journal_add_stream(shared, JournalStream{s.index, *s.pid, s.binary, s.sink, s.volume, sink, s.identity});
    if (auto moved = move(s.index, sink); !moved) {
      if (error && refused == 0) *error = moved.error().text;
      ++refused;
    }
  }
  return refused;
}

void run_process_capture(std::shared_ptr<CaptureShared> shared,
                         std::shared_ptr<CapturedPids> captured, uint32_t pid, uint32_t rate) {
  set_thread_name("ondara-capture");
  make_thread_realtime();
  flush_denormals();
  const std::string sink = private_sink_name(shared->session, pid);
  Started started = start_capture(*shared, pid, rate, sink);
  if (!started.record) {
    log_driverless("capture FAILED pid " + pid_text(pid) + ": " + started.error +
                   ". Volume handed back, app stays unprocessed.");
    restore_process_volume(*shared, pid);
    // A refusing stream would refuse again at every pass.
    exclude(*shared, pid);
    // Comes after the exclusion, so the pid is at no moment missing from both lists.
    remove_pid(*captured, pid);
    return;
  }
  const bool on_call = mark_on_start(pid, *shared->layer);
  log_driverless("capture started pid " + pid_text(pid) + (on_call ? " (on a call)" : ""));
  {
    std::lock_guard lock(shared->sources_mutex);
    // Must exist before the loop starts, because append_to_source drops sound for a pid without a
    // source.
    shared->sources.push_back(CaptureSource{{}, {}, CaptureClock::now(), pid, false});
  }
  shared->note_source_attached();

  EscapeGuard guard(CaptureClock::now());
  ServerLink link = link_of(*started.record);
  CaptureClock::time_point last_check{};
  std::vector<float> buffer;
  std::vector<PlayingStream> streams;
  platform::ProcessSnapshot ancestry;
  TreeState state{true, false};
  bool news = false;
  while (!shared->stop.load() && !shared->feedback.load()) {
    buffer.clear();
    auto read = started.record->read(buffer, kReadTimeout);
    auto now = CaptureClock::now();
    if (!buffer.empty()) append_to_source(*shared, pid, buffer, now);
    if (!read) {
      // A failed stream: keep watching through fresh connections.
      link = link_of(*shared->layer);
      // A failed read may return at once, so the sleep keeps the loop from spinning. Change events
      // came through the failed stream, so `news` is set to force a look on each such pass.
      std::this_thread::sleep_for(kReadTimeout);
      news = true;
    }
    if (started.record->take_streams_changed()) news = true;
    const auto since = now - last_check;
    // News 40 ms after a look stays pending until 100 ms have passed. Without news the next look
    // waits for a full second, unless a stream has escaped, which keeps the short pace.
    if (since < kLookAtMost || (!news && !state.escaped && since < kLookAtLeast)) continue;
    news = false;
    last_check = now;
    state = look(*shared, link, pid, sink, streams, ancestry);
    const EscapeDecision decision = guard.on_check(now, state.escaped);
    if (decision.move_back) {
      std::string error;
      // A refusal here ends the capture, as it does at the start.
      if (move_tree_streams(*shared, link.move_stream, pid, sink, streams, ancestry, &error) > 0) {
        log_driverless("pid " + pid_text(pid) + " cannot be cleanly captured (" + error +
                       "); excluding it for this session and playing it untouched");
        exclude(*shared, pid);
        break;
      }
    }
    if (decision.warn) {
      log_driverless("pid " + pid_text(pid) +
                     " audio arrived un-attenuated; re-applying channel attenuation, passing it "
                     "at unity meanwhile");
    }
    if (decision.exclude) {
      log_driverless("pid " + pid_text(pid) +
                     " cannot be cleanly captured (its audio bypasses per-app volume); excluding "
                     "it for this session and playing it untouched");
      exclude(*shared, pid);
      break;
    }
    if (decision.trip) {
      log_driverless("GUARD TRIPPED on pid " + pid_text(pid) +
                     ": 10s of full-level audio attenuation cannot quieten");
      // No break here: the loop's own condition ends it once `feedback` is set.
      shared->trip_feedback();
    }
    // The guard is asked first, so it hears of this look even when the pid is on a call and keeps
    // its slot.
    if (guard.on_pass_end(now, state.active) && !is_on_call_pid(pid)) {
      log_driverless("pid " + pid_text(pid) + " silent for 60s, releasing its slot");
      break;
    }
  }
  // Closed before the hand-back, which unloads the sink whose monitor this stream records.
  started.record.reset();
  remove_source(*shared, pid);
  // When the whole session stops, the sink and its journal entries are left for hand_back_session,
  // which returns every private sink of the session.
  if (!shared->stop.load()) restore_process_volume(*shared, pid);
  // Comes last, so the pid counts as captured until its streams have been handed back.
  remove_pid(*captured, pid);
}

}  // namespace ondara
