#pragma once
// The capture layer: what per-application capture needs of the sound server
// and the process table. Applications are captured by moving their playback
// streams onto a private null sink and recording its monitor; nothing here
// writes a volume. A plain struct of closures with two makers: PulseAudio
// (pulse_capture_layer.h) and an in-memory simulation that tests drive
// (simulated_capture_layer.h). Every closure is safe from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.h"

namespace ondara::platform {

// What a session manager knows an application's streams by, as the stream
// carries them: media.role, application.id, application.name, media.name.
struct StreamIdentity {
  std::optional<std::string> media_role;
  std::optional<std::string> application_id;
  std::optional<std::string> application_name;
  std::optional<std::string> media_name;
  bool operator==(const StreamIdentity&) const = default;
};

// An application whose stream ended on a private sink, and the output its
// next stream should take.
struct RememberedApp {
  StreamIdentity identity;
  std::string output;
};

// A playback stream (sink input).
struct PlayingStream {
  uint32_t index = 0;
  // application.process.id when it reads as a whole number; none otherwise.
  std::optional<uint32_t> pid;
  std::string binary;  // application.process.binary, empty when absent
  std::string sink;    // the sink it plays on
  bool corked = false;
  uint32_t rate = 0;
  float volume = 1.0f;  // loudest channel / norm, reported as it is
  StreamIdentity identity;
};

// A record stream (source output).
struct RecordingStream {
  uint32_t index = 0;
  std::optional<uint32_t> pid;
  std::string source;
  // The sink whose monitor the source is; empty for a real input.
  std::string monitor_of;
  bool corked = false;
};

struct SinkEntry {
  std::string name;
  // The module that made the sink; none for sinks of the server itself.
  std::optional<uint32_t> module;
  uint32_t rate = 0;
};

// The default output as capture sees it.
struct DefaultOutput {
  std::string name;
  uint32_t rate = 0;
  // device.form_factor ("headphone", "speaker", …); empty when not reported.
  std::string form_factor;
  // The active port's type word ("headphones", "speaker", …); empty when none.
  std::string port_type;
};

// A record stream on a source, delivering float32 stereo at the asked rate,
// with its own long-lived connection: the capture thread that reads it also
// looks at and moves playback streams through it, and learns from it when
// they changed, so it need not poll the server on fresh connections.
struct RecordStream {
  // Waits up to `timeout` for data or news of the playback streams, then
  // appends every queued fragment, interleaved, to `out` (holes as zeros).
  // Gives the number of fragments drained (0 on a time-out or news alone);
  // fails when the stream or server failed.
  std::function<Result<size_t>(std::vector<float>& out, std::chrono::milliseconds timeout)> read;
  // True when a playback stream was made, changed (moved, corked…) or removed
  // since the last call.
  std::function<bool()> take_streams_changed;
  // As the layer's list_playing and move_stream, on this stream's connection
  // (the reader's thread only).
  std::function<Result<std::vector<PlayingStream>>()> list_playing;
  std::function<Result<void>(uint32_t stream, const std::string& sink)> move_stream;
  std::function<void()> close;  // idempotent
  RecordStream() = default;
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  ~RecordStream() {
    if (close) close();
  }
};
using RecordStreamPtr = std::unique_ptr<RecordStream>;

// The record streams on one long-lived connection that tells of their
// changes, so a watcher looks only when there is news.
struct RecordingWatch {
  // Waits up to `timeout` for news of the record streams (made, changed,
  // removed) since the last list: true when there is some, false on a
  // time-out; fails when the connection failed.
  std::function<Result<bool>(std::chrono::milliseconds timeout)> wait;
  // As the layer's list_recording, on this connection; takes the news.
  std::function<Result<std::vector<RecordingStream>>()> list_recording;
  std::function<void()> close;  // idempotent
  RecordingWatch() = default;
  RecordingWatch(const RecordingWatch&) = delete;
  RecordingWatch& operator=(const RecordingWatch&) = delete;
  ~RecordingWatch() {
    if (close) close();
  }
};
using RecordingWatchPtr = std::unique_ptr<RecordingWatch>;

// Pid → parent pid.
using ProcessSnapshot = std::unordered_map<uint32_t, uint32_t>;

// Tells of playback streams the server has just made; lives as long as it is
// held. The callback runs on the watch's own thread.
struct StreamWatch {
  std::function<void()> close;  // idempotent; waits for a running callback
  StreamWatch() = default;
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;
  ~StreamWatch() {
    if (close) close();
  }
};
using StreamWatchPtr = std::unique_ptr<StreamWatch>;

// Given a playback stream the server has just made, the sink to move it to
// at once (none: leave it).
using StreamPlacer = std::function<std::optional<std::string>(const PlayingStream&)>;
// Told that a playback stream was made, changed (moved, corked…) or removed.
using StreamsChanged = std::function<void()>;

// The entries of `table` on the way up from `pid`: at most 33, ending where
// the chain leaves the table or loops.
ProcessSnapshot ancestors_in(const ProcessSnapshot& table, uint32_t pid);

struct CaptureLayer {
  std::function<Result<DefaultOutput>()> default_output;
  std::function<Result<std::vector<SinkEntry>>()> list_sinks;
  std::function<Result<std::vector<PlayingStream>>()> list_playing;
  std::function<Result<std::vector<RecordingStream>>()> list_recording;
  // The record streams with news of their changes, for one thread at a time.
  std::function<Result<RecordingWatchPtr>()> watch_recording;
  // Loads a private null sink (float32le, stereo, `rate`); gives its module.
  std::function<Result<uint32_t>(const std::string& sink, uint32_t rate)> load_private_sink;
  std::function<Result<void>(uint32_t module)> unload_module;
  // Suspends and resumes the sink: a fresh null sink otherwise stalls a
  // stream moved onto it for about two seconds. Nothing on PipeWire, whose
  // sinks do not stall and whose suspend would drop a channel.
  std::function<Result<void>(const std::string& sink)> kick_sink;
  std::function<Result<void>(uint32_t stream, const std::string& sink)> move_stream;
  // The server's stream memory (which output an application's next stream
  // goes to): every entry naming `from` is made to name `to`. Gives the
  // entries rewritten; 0 where the server keeps no such memory. A server
  // whose memory no client can list (PipeWire's session manager) is instead
  // told each app of `ended` anew, with its own output.
  std::function<Result<unsigned>(const std::string& from, const std::string& to,
                                 const std::vector<RememberedApp>& ended)>
      rewrite_stream_memory;
  // A record stream on `source` (10 ms fragments, never moved by the server).
  std::function<Result<RecordStreamPtr>(const std::string& source, uint32_t rate)> open_record;
  // Calls back with every new playback stream, on the watch's own connection
  // and thread, and moves it where the callback answers (its journal written
  // first by the callback), with no round trip of a new connection; tells
  // `changed` of every change of the playback streams, on the same thread.
  std::function<Result<StreamWatchPtr>(StreamPlacer, StreamsChanged changed)> watch_new_streams;
  // The process table: pid → parent pid (empty when it cannot be read) and a
  // process's executable path, lower-cased (none when unreadable).
  std::function<ProcessSnapshot()> snapshot_processes;
  // Only the chain above `pid` (ancestors_in of the whole table): enough for
  // tree questions about one process, at a fraction of the reads.
  std::function<ProcessSnapshot(uint32_t pid)> process_ancestors;
  std::function<std::optional<std::string>(uint32_t pid)> process_image_path;
  uint32_t own_pid = 0;
};

}  // namespace ondara::platform
