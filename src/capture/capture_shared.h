#pragma once
// What the threads of one capture session share: the per-application
// sources the mixer sums, the excluded pids, the undo journal and the two
// flags that end every thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_journal.h"
#include "platform/capture/capture_layer.h"
#include "undo/undo_journal.h"

namespace ondara {

using CaptureClock = std::chrono::steady_clock;

// One captured application's audio, appended by its capture thread and
// drained from the front by the mixer.
struct CaptureSource {
  std::vector<float> left, right;
  CaptureClock::time_point last_push;
  uint32_t pid = 0;
  bool primed = false;  // set by the first append, never cleared
};

struct CaptureShared {
  std::shared_ptr<const platform::CaptureLayer> layer;
  std::string session;  // the private sinks' session part
  // The sink the engine plays on: a tree recording its monitor would feed
  // our own output back in.
  std::string engine_sink;
  uint32_t own_pid = 0;

  std::mutex sources_mutex;
  std::vector<CaptureSource> sources;
  std::mutex excluded_mutex;
  std::vector<uint32_t> excluded_pids;

  // The undo record; written to `undo` (when there is one) on each change.
  std::mutex journal_mutex;
  CaptureJournal journal;
  std::shared_ptr<UndoJournal> undo;

  std::atomic<bool> stop{false};
  std::atomic<bool> feedback{false};
  // Wakes the coordinator when either flag is set, or the playback streams
  // changed (`streams_changed`, under `wake_mutex`).
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool streams_changed = false;
  // A capture thread attached its source (under `wake_mutex`): wakes an
  // idle mixer.
  bool source_attached = false;

  void request_stop() { set_flag(stop); }
  void trip_feedback() { set_flag(feedback); }
  void note_source_attached() {
    {
      std::lock_guard lock(wake_mutex);
      source_attached = true;
    }
    wake.notify_all();
  }
  void note_streams_changed() {
    {
      std::lock_guard lock(wake_mutex);
      streams_changed = true;
    }
    wake.notify_all();
  }

 private:
  void set_flag(std::atomic<bool>& flag) {
    {
      std::lock_guard lock(wake_mutex);
      flag.store(true);
    }
    wake.notify_all();
  }
};

// Writes the session's journal before its first private sink exists: the
// guardian (and the next start) hand back every private sink named after the
// session, so a kill between loading a sink and journaling it leaves none.
void journal_begin(CaptureShared& shared);
// Adds to the journal and writes it, under its mutex.
void journal_add_sink(CaptureShared& shared, const JournalSink& sink);
void journal_add_stream(CaptureShared& shared, const JournalStream& stream);
// Forgets a sink (and the streams moved onto it for `pid`) and writes it.
void journal_forget_pid(CaptureShared& shared, uint32_t pid, const std::string& sink);
CaptureJournal journal_copy(CaptureShared& shared);

}  // namespace ondara
