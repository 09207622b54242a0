/*
 * Imitates a sound server in memory: a CaptureLayer's closures and the test-side methods work on
 * one shared SimulatedCapture under its mutex. Changes bump a counter and notify `changed`; record
 * streams and recording watches sleep on that condition and compare counters to tell what is news.
 * Samples go from play() into the queue of each record on the sink's monitor, and read() drains
 * them. New-stream placers are called without the mutex, since they may call back into the layer,
 * whereas change watchers are called with it held.
 */
#include "platform/capture/simulated_capture_layer.h"

#include <algorithm>
#include <utility>

namespace ondara::platform {

namespace {

using Lock = std::unique_lock<std::mutex>;

// A record stream on `source`, without its queries and moves (the layer's
// own serve).
Result<RecordStreamPtr> open_simulated_record(const std::shared_ptr<SimulatedCapture>& sim,
                                              const std::string& source) {
  uint32_t id = 0;
  // The `playing_changes` count last reported to this stream's user. It starts at the present
  // count, so changes from before the opening are not news.
  auto seen = std::make_shared<uint64_t>(0);
  {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    id = sim->next_record++;
    sim->records[id] = {source, {}};
    *seen = sim->playing_changes;
  }
  auto record = std::make_unique<RecordStream>();
  record->read = [sim, id](std::vector<float>& out,
                           std::chrono::milliseconds timeout) -> Result<size_t> {
    Lock lock(sim->mutex);
    // Taken at entry, so only a change during this wait cuts it short. Such a read can answer 0
    // before the timeout, which lets the caller go and ask take_streams_changed.
    const uint64_t changes = sim->playing_changes;
    auto ready = [&] {
      return sim->failure || !sim->records[id].second.empty() || sim->playing_changes != changes;
    };
    sim->changed.wait_for(lock, timeout, ready);
    if (sim->failure) return Error{*sim->failure};
    auto& queue = sim->records[id].second;
    // Counts fragments, not samples: two queued fragments of 960 floats answer 2 and append 1920
    // floats to `out`, behind what it already holds.
    const size_t n = queue.size();
    for (auto& fragment : queue) out.insert(out.end(), fragment.begin(), fragment.end());
    queue.clear();
    return n;
  };
  // Answers whether the count moved since the last call and catches up in the same step. With 3
  // seen and the count at 5 it answers true, then false until the next change; several changes
  // make one answer.
  record->take_streams_changed = [sim, seen] {
    std::lock_guard lock(sim->mutex);
    return std::exchange(*seen, sim->playing_changes) != sim->playing_changes;
  };
  record->close = [sim, id] {
    std::lock_guard lock(sim->mutex);
    sim->records.erase(id);
  };
  return record;
}

// `wait` only compares the counters; `list_recording` is what marks the changes as seen. Until the
// caller lists again, each further wait answers true at once, so a change between waking and
// listing is not lost.
Result<RecordingWatchPtr> watch_simulated_recording(const std::shared_ptr<SimulatedCapture>& sim) {
  auto seen = std::make_shared<uint64_t>(0);
  {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    *seen = sim->recording_changes;
  }
  auto watch = std::make_unique<RecordingWatch>();
  watch->wait = [sim, seen](std::chrono::milliseconds timeout) -> Result<bool> {
    Lock lock(sim->mutex);
    const bool news = sim->changed.wait_for(lock, timeout, [&] {
      return sim->failure || sim->recording_changes != *seen;
    });
    if (sim->failure) return Error{*sim->failure};
    return news;
  };
  watch->list_recording = [sim, seen]() -> Result<std::vector<RecordingStream>> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    *seen = sim->recording_changes;
    return sim->recording;
  };
  // The watch registers nothing in the simulation, so there is nothing to undo.
  watch->close = [] {};
  return watch;
}

}  // namespace

void SimulatedCapture::set_recording(std::vector<RecordingStream> streams) {
  std::lock_guard lock(mutex);
  recording = std::move(streams);
  ++recording_changes;
  changed.notify_all();
}

// The first sink added becomes the default if none was set. Having no module, a sink added here
// cannot be removed through unload_module.
void SimulatedCapture::add_sink(const std::string& name, uint32_t rate) {
  std::lock_guard lock(mutex);
  sinks.push_back(SinkEntry{name, std::nullopt, rate});
  if (default_sink.empty()) default_sink = name;
  changed.notify_all();
}

// The stream is in `playing` before any placer hears of it, so that a move can find it. The
// returned index may therefore belong to a stream that already sits on another sink.
uint32_t SimulatedCapture::add_stream(std::optional<uint32_t> pid, const std::string& sink,
                                      bool corked) {
  // Copies of the placers, called once the lock is gone: the mutex is not recursive, and move()
  // below takes it again.
  std::vector<StreamPlacer> notify;
  PlayingStream s;
  {
    std::lock_guard lock(mutex);
    s.index = next_index++;
    s.pid = pid;
    s.sink = sink;
    s.corked = corked;
    s.rate = 48000;
    if (pid) s.identity.application_name = "app " + std::to_string(*pid);
    playing.push_back(s);
    note_change();
    for (auto& [id, w] : watchers) notify.push_back(w);
    changed.notify_all();
  }
  // As the server's watch does: each watcher may place the stream at once.
  for (auto& w : notify) {
    // Each placer gets the stream as it was created, even if an earlier one moved it; the last
    // successful move decides. A refused move leaves the stream where it was.
    if (auto to = w(s)) (void)move(s.index, *to);
  }
  return s.index;
}

// An unknown stream answers "No such entity". A known one answers "Bad state" if the sink does not
// exist or the stream is in `unmovable`. Only a successful move raises `moves`, and a move to the
// sink the stream is already on counts too.
Result<void> SimulatedCapture::move(uint32_t index, const std::string& sink) {
  std::lock_guard lock(mutex);
  if (failure) return Error{*failure};
  const bool known = std::any_of(sinks.begin(), sinks.end(),
                                 [&](const SinkEntry& s) { return s.name == sink; });
  for (auto& s : playing) {
    if (s.index != index) continue;
    if (!known || unmovable.count(index)) return Error{"Bad state"};
    s.sink = sink;
    ++moves;
    note_change();
    changed.notify_all();
    return {};
  }
  return Error{"No such entity"};
}

// Counts as a change even when no stream has this index.
void SimulatedCapture::remove_stream(uint32_t index) {
  std::lock_guard lock(mutex);
  std::erase_if(playing, [&](const PlayingStream& s) { return s.index == index; });
  note_change();
  changed.notify_all();
}

void SimulatedCapture::set_corked(uint32_t index, bool corked) {
  std::lock_guard lock(mutex);
  for (auto& s : playing) {
    if (s.index == index) s.corked = corked;
  }
  note_change();
  changed.notify_all();
}

// Each matching record gets its own copy: a stream on "game" feeds the records opened on
// "game.monitor". The sink is looked up at each call, so after a move the samples reach the new
// sink's monitor. An unknown stream queues nothing, and the corked flag is not looked at.
void SimulatedCapture::play(uint32_t stream, const std::vector<float>& interleaved) {
  std::lock_guard lock(mutex);
  for (auto& s : playing) {
    if (s.index != stream) continue;
    for (auto& [id, record] : records) {
      if (record.first == s.sink + ".monitor") record.second.push_back(interleaved);
    }
  }
  changed.notify_all();
}

std::optional<PlayingStream> SimulatedCapture::stream(uint32_t index) {
  std::lock_guard lock(mutex);
  for (auto& s : playing) {
    if (s.index == index) return s;
  }
  return std::nullopt;
}

// Calls the watchers with the mutex held, so they must not call back into the simulation, which
// would deadlock. It does not notify `changed`; the callers do that themselves.
void SimulatedCapture::note_change() {
  ++playing_changes;
  for (auto& [id, w] : change_watchers) w();
}

bool SimulatedCapture::sink_exists(const std::string& name) {
  std::lock_guard lock(mutex);
  return std::any_of(sinks.begin(), sinks.end(), [&](const SinkEntry& s) { return s.name == name; });
}

CaptureLayer make_simulated_capture_layer(std::shared_ptr<SimulatedCapture> sim, uint32_t own_pid) {
  CaptureLayer layer;
  layer.default_output = [sim]() -> Result<DefaultOutput> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    // The default is kept by name, so it must also be in the list to be answered.
    for (auto& s : sim->sinks) {
      if (s.name == sim->default_sink) {
        return DefaultOutput{s.name, s.rate, sim->form_factor, sim->port_type};
      }
    }
    return Error{"no default output"};
  };
  layer.list_sinks = [sim]() -> Result<std::vector<SinkEntry>> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    return sim->sinks;
  };
  layer.list_playing = [sim]() -> Result<std::vector<PlayingStream>> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    return sim->playing;
  };
  layer.list_recording = [sim]() -> Result<std::vector<RecordingStream>> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    return sim->recording;
  };
  layer.watch_recording = [sim] { return watch_simulated_recording(sim); };
  layer.load_private_sink = [sim](const std::string& name, uint32_t rate) -> Result<uint32_t> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    const uint32_t module = sim->next_module++;
    // The module number is what lets unload_module find this sink later. The default stays as it
    // is, even when this is the first sink.
    sim->sinks.push_back(SinkEntry{name, module, rate});
    sim->changed.notify_all();
    return module;
  };
  layer.unload_module = [sim](uint32_t module) -> Result<void> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    // Sinks from add_sink hold no module, and an empty optional equals no number, so they never
    // match.
    auto it = std::find_if(sim->sinks.begin(), sim->sinks.end(),
                           [&](const SinkEntry& s) { return s.module == module; });
    if (it == sim->sinks.end()) return Error{"No such entity"};
    // Like the server: streams on a removed sink fall back to the default.
    for (auto& s : sim->playing) {
      if (s.sink == it->name) s.sink = sim->default_sink;
    }
    // The streams are moved off before the erase because the loop above still reads the sink's
    // name through `it`.
    sim->note_change();
    sim->sinks.erase(it);
    sim->changed.notify_all();
    return {};
  };
  layer.kick_sink = [sim](const std::string&) -> Result<void> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    return {};
  };
  layer.move_stream = [sim](uint32_t index, const std::string& sink) {
    return sim->move(index, sink);
  };
  layer.rewrite_stream_memory = [sim](const std::string& from, const std::string& to,
                                     const std::vector<RememberedApp>& ended) -> Result<unsigned> {
    std::lock_guard lock(sim->mutex);
    if (sim->failure) return Error{*sim->failure};
    // The ended applications are noted whether or not an entry below matches.
    sim->told.insert(sim->told.end(), ended.begin(), ended.end());
    unsigned n = 0;
    // With entries a → x, b → y and c → x, rewriting x to z changes a and c and answers 2.
    for (auto& [entry, output] : sim->stream_memory) {
      if (output == from) {
        output = to;
        ++n;
      }
    }
    return n;
  };
  // Copies the two closures as they are now, so list_playing and move_stream must be set on the
  // layer before this point. The source is not checked: a record on an unknown name opens and
  // stays silent until a stream plays on a matching sink.
  layer.open_record = [sim, list = layer.list_playing, move = layer.move_stream](
                          const std::string& source, uint32_t) -> Result<RecordStreamPtr> {
    auto record = open_simulated_record(sim, source);
    if (record) {
      (*record)->list_playing = list;
      (*record)->move_stream = move;
    }
    return record;
  };
  layer.watch_new_streams = [sim](StreamPlacer on_new,
                                  StreamsChanged changed) -> Result<StreamWatchPtr> {
    // One id marks both callbacks, so that close can remove the pair.
    uint32_t id = 0;
    {
      std::lock_guard lock(sim->mutex);
      if (sim->failure) return Error{*sim->failure};
      id = sim->next_watch++;
      sim->watchers.emplace_back(id, std::move(on_new));
      sim->change_watchers.emplace_back(id, std::move(changed));
    }
    auto watch = std::make_unique<StreamWatch>();
    watch->close = [sim, id] {
      std::lock_guard lock(sim->mutex);
      std::erase_if(sim->watchers, [id](const auto& w) { return w.first == id; });
      std::erase_if(sim->change_watchers, [id](const auto& w) { return w.first == id; });
    };
    return watch;
  };
  // The process look-ups from here on do not consult `failure`: they keep answering while the
  // sound server's calls fail.
  layer.snapshot_processes = [sim] {
    std::lock_guard lock(sim->mutex);
    return sim->processes;
  };
  layer.process_ancestors = [sim](uint32_t pid) {
    std::lock_guard lock(sim->mutex);
    return ancestors_in(sim->processes, pid);
  };
  layer.process_image_path = [sim](uint32_t pid) -> std::optional<std::string> {
    std::lock_guard lock(sim->mutex);
    auto it = sim->image_paths.find(pid);
    if (it == sim->image_paths.end()) return std::nullopt;
    return it->second;
  };
  layer.own_pid = own_pid;
  return layer;
}

}  // namespace ondara::platform
