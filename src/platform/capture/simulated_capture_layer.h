#pragma once
// An in-memory sound server and process table for capture tests. Tests add
// sinks, playback and record streams and processes, play samples into a
// stream (they reach every record stream on its sink's monitor), refuse moves
// of chosen streams and make every call fail with a text.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/capture/capture_layer.h"

namespace ondara::platform {

struct SimulatedCapture {
  std::mutex mutex;
  std::condition_variable changed;  // any change, for tests that wait on one
  std::string default_sink;
  std::string form_factor, port_type;
  std::vector<SinkEntry> sinks;
  std::vector<PlayingStream> playing;
  std::set<uint32_t> unmovable;  // streams whose moves fail
  std::map<std::string, std::string> stream_memory;  // entry → output
  // Every application whose stream ended while captured, as the hand-back
  // told it (a server that lists no memory is told these instead).
  std::vector<RememberedApp> told;
  std::vector<RecordingStream> recording;
  ProcessSnapshot processes;
  std::map<uint32_t, std::string> image_paths;
  std::optional<std::string> failure;  // every call fails with this text
  uint32_t next_index = 1;
  uint32_t next_module = 100;
  uint32_t moves = 0;
  uint64_t playing_changes = 0;  // counts every change of `playing`
  uint64_t recording_changes = 0;  // counts every set_recording
  // Open record streams: source name → queued interleaved fragments.
  std::map<uint32_t, std::pair<std::string, std::deque<std::vector<float>>>> records;
  uint32_t next_record = 1;
  std::vector<std::pair<uint32_t, StreamPlacer>> watchers;
  std::vector<std::pair<uint32_t, StreamsChanged>> change_watchers;
  uint32_t next_watch = 1;

  void add_sink(const std::string& name, uint32_t rate = 48000);
  // A playback stream of `pid` (none: no process id) on `sink`, its
  // application named "app PID".
  uint32_t add_stream(std::optional<uint32_t> pid, const std::string& sink, bool corked = false);
  void remove_stream(uint32_t index);
  void set_corked(uint32_t index, bool corked);
  // Replaces the record streams and tells the record-stream watches.
  void set_recording(std::vector<RecordingStream> streams);
  // Delivers interleaved stereo samples to the record streams on the monitor
  // of the stream's sink.
  void play(uint32_t stream, const std::vector<float>& interleaved);
  std::optional<PlayingStream> stream(uint32_t index);
  // What the layer's move_stream does.
  Result<void> move(uint32_t index, const std::string& sink);
  bool sink_exists(const std::string& name);
  // Counts a change of `playing` and tells the watches (the mutex held).
  void note_change();
};

CaptureLayer make_simulated_capture_layer(std::shared_ptr<SimulatedCapture> sim,
                                          uint32_t own_pid = 1);

}  // namespace ondara::platform
