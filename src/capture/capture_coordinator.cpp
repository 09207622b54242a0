/*
 * Decides which playing applications get a capture thread, and keeps those threads and the watch
 * on new streams going until the session stops or the feedback flag is set. A pass lists the
 * streams, filters them down to candidate pids and starts one thread for each it accepts. Passes,
 * capture threads and the watch's callback share the list of captured pids, which is read and
 * changed under its mutex. A pid enters that list before its thread starts, so that a later pass
 * does not capture it twice.
 */
#include "capture/capture_coordinator.h"

#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include "capture/driverless_log.h"
#include "capture/process_tree.h"
#include "util/threads.h"

namespace ondara {

namespace {

using namespace std::chrono_literals;
using platform::PlayingStream;

// Passes are at least 500 ms apart; while the server tells of stream changes
// they follow those, and without any news one comes every 10 s (what else
// could matter arrives with a stream change; this is the net below).
constexpr auto kPassPause = 500ms;
constexpr auto kQuietPause = 10s;
// Candidates beyond the limit stay out of the captured list, so a later pass can offer them again
// once there is room.
constexpr size_t kMostCaptured = 8;

// The search is case-sensitive and the entries are lower case with forward slashes, so a path has
// to come in that form to match. Entries without a closing slash also match longer folder names:
// "/minecraft" finds "/minecraft-data/".
constexpr std::array<std::string_view, 15> kStoreFolders = {
    "/steamapps/",   "/epic games/",   "/gog galaxy/",       "/gog games/",  "/riot games/",
    "/battle.net/",  "/blizzard",      "/ea games/",         "/electronic arts/",
    "/origin games/", "/ubisoft/",     "/rockstar games/",   "/xboxgames/",  "/roblox/",
    "/minecraft"};

// The thread must be joined before its entry is dropped, because destroying a joinable std::thread
// terminates the program.
struct CaptureThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Caches {
  std::mutex mutex;
  std::map<uint32_t, bool> games;        // pid → looks like a game
  std::vector<uint32_t> games_reported;  // logged once each
  std::vector<uint32_t> loops_reported;  // trees recording our output, logged once each
};
Caches& caches() {
  static Caches c;
  return c;
}

bool contains(const std::vector<uint32_t>& list, uint32_t pid) {
  return std::find(list.begin(), list.end(), pid) != list.end();
}

// The path is looked up without the lock, which covers the cache alone. An unknown path counts as
// no game, and that answer is cached too, until clear_coordinator_caches.
bool is_game(const platform::CaptureLayer& layer, uint32_t pid) {
  {
    std::lock_guard lock(caches().mutex);
    if (auto it = caches().games.find(pid); it != caches().games.end()) return it->second;
  }
  const bool game = looks_like_game(layer.process_image_path(pid));
  std::lock_guard lock(caches().mutex);
  caches().games[pid] = game;
  return game;
}

// Logs `line` the first time `pid` shows up in `reported`.
void report_once(std::vector<uint32_t> Caches::*reported, uint32_t pid, const std::string& line) {
  {
    std::lock_guard lock(caches().mutex);
    auto& list = caches().*reported;
    if (contains(list, pid)) return;
    list.push_back(pid);
  }
  log_driverless(line);
}

// Pids of the record streams on the monitor of the sink the engine plays on.
std::vector<uint32_t> recorders_of_our_output(CaptureShared& shared) {
  std::vector<uint32_t> pids;
  auto streams = shared.layer->list_recording();
  if (!streams) return pids;
  for (const auto& s : *streams) {
    if (s.pid && !shared.engine_sink.empty() && s.monitor_of == shared.engine_sink) {
      pids.push_back(*s.pid);
    }
  }
  return pids;
}

// The watch's answer to a new stream: when it belongs to a captured tree,
// that tree's private sink, journaled before the watch moves it.
std::optional<std::string> place_new_stream(CaptureShared& shared, CapturedPids& captured,
                                            const PlayingStream& stream) {
  if (shared.stop.load() || shared.feedback.load()) return std::nullopt;
  if (stream.corked || !stream.pid || private_sink_session(stream.sink) == shared.session) {
    return std::nullopt;
  }
  // Copied out so that the process lookup below does not hold the mutex that passes and capture
  // threads need.
  std::vector<uint32_t> roots;
  {
    std::lock_guard lock(captured.mutex);
    roots = captured.pids;
  }
  if (roots.empty()) return std::nullopt;
  const auto chain = shared.layer->process_ancestors(*stream.pid);
  for (uint32_t root : roots) {
    if (!in_process_tree(*stream.pid, root, chain)) continue;
    const std::string sink = private_sink_name(shared.session, root);
    journal_add_stream(shared, JournalStream{stream.index, *stream.pid, stream.binary, stream.sink,
                                             stream.volume, sink, stream.identity});
    return sink;
  }
  return std::nullopt;
}

void start_candidates(const std::shared_ptr<CaptureShared>& shared,
                      const std::shared_ptr<CapturedPids>& captured,
                      const std::vector<uint32_t>& candidates, uint32_t rate,
                      std::vector<CaptureThread>& threads) {
  for (uint32_t pid : candidates) {
    {
      std::lock_guard lock(shared->excluded_mutex);
      if (contains(shared->excluded_pids, pid)) continue;
    }
    {
      std::lock_guard lock(captured->mutex);
      if (captured->pids.size() >= kMostCaptured) return;
      captured->pids.push_back(pid);
    }
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread thread([shared, captured, pid, rate, done] {
        run_process_capture(shared, captured, pid, rate);
        // Set last, after the capture has returned, so that joining a done thread waits only for
        // the thread's own exit.
        done->store(true);
      });
      threads.push_back(CaptureThread{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      // No thread could be started: the pid is given back so that a later pass can try it again.
      std::lock_guard lock(captured->mutex);
      std::erase(captured->pids, pid);
    }
  }
}

}  // namespace

bool looks_like_game(const std::optional<std::string>& image_path) {
  if (!image_path) return false;
  const std::string& path = *image_path;
  for (auto folder : kStoreFolders) {
    if (path.find(folder) != std::string::npos) return true;
  }
  return path.ends_with("-win64-shipping.exe") || path.ends_with("-winggpu-shipping.exe");
}

void clear_coordinator_caches() {
  std::lock_guard lock(caches().mutex);
  caches().games.clear();
  caches().games_reported.clear();
  caches().loops_reported.clear();
}

// Streams, processes and recorders are listed before captured.mutex is taken, and the whole pass
// judges by that one process snapshot. The caches' mutex is taken while captured.mutex is held, so
// code holding the caches' mutex must not wait for captured.mutex. Without an output or a stream
// list there are no candidates in this pass.
std::vector<uint32_t> capture_candidates(CaptureShared& shared, CapturedPids& captured) {
  std::vector<uint32_t> candidates;
  const auto& layer = *shared.layer;
  auto output = layer.default_output();
  auto streams = layer.list_playing();
  if (!output || !streams) return candidates;
  const auto snapshot = layer.snapshot_processes();
  const auto loop_pids = recorders_of_our_output(shared);
  std::lock_guard lock(captured.mutex);
  for (const auto& s : *streams) {
    if (s.corked || s.sink != output->name || !s.pid) continue;
    const uint32_t p = *s.pid;
    if (p == 0 || p == shared.own_pid) continue;
    if (contains(captured.pids, p) || contains(candidates, p)) continue;
    if (descends_from_any(p, captured.pids, snapshot)) continue;
    // The recorder may be a child of the player, so the test is whether it sits in p's tree: when
    // 100 plays and its child 120 records our sink, 100 is left out.
    const bool records_us = std::any_of(loop_pids.begin(), loop_pids.end(), [&](uint32_t r) {
      return in_process_tree(r, p, snapshot);
    });
    if (records_us) {
      report_once(&Caches::loops_reported, p,
                  "pid " + std::to_string(p) +
                      " records our own output; not capturing it (it would feed back)");
      continue;
    }
    if (is_game(layer, p)) {
      report_once(&Caches::games_reported, p,
                  "pid " + std::to_string(p) +
                      " looks like a game; bypassing it (not captured, not attenuated)");
      continue;
    }
    candidates.push_back(p);
  }
  // A tree whose parent and child both start playing in one pass is captured
  // once, through the parent.
  const std::vector<uint32_t> picked = candidates;
  // Tested against a copy because erase_if shifts the list while it runs. With 100, its child 200
  // and its grandchild 300 listed, 200 and 300 go and 100 stays.
  std::erase_if(candidates, [&](uint32_t p) { return descends_from_any(p, picked, snapshot); });
  return candidates;
}

void run_capture_coordinator(std::shared_ptr<CaptureShared> shared, uint32_t rate) {
  set_thread_name("ondara-capcoord");
  auto captured = std::make_shared<CapturedPids>();
  std::vector<CaptureThread> threads;
  auto watch = shared->layer->watch_new_streams(
      [shared, captured](const PlayingStream& stream) {
        return place_new_stream(*shared, *captured, stream);
      },
      [shared] { shared->note_streams_changed(); });
  // Without the watch nothing tells of changes: passes every 500 ms.
  const auto quiet_pause = watch ? kQuietPause - kPassPause : 0ms;
  const auto stopping = [&] { return shared->stop.load() || shared->feedback.load(); };
  while (!shared->stop.load() && !shared->feedback.load()) {
    start_candidates(shared, captured, capture_candidates(*shared, *captured), rate, threads);
    // Ended capture threads are joined at once (they have nothing left to do).
    std::erase_if(threads, [](CaptureThread& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    std::unique_lock lock(shared->wake_mutex);
    // This wait ignores stream changes, which keeps passes 500 ms apart; the next one ends at once
    // if a change came in meanwhile. Without news the two add up to 500 ms + 9.5 s = 10 s.
    shared->wake.wait_for(lock, kPassPause, stopping);
    shared->wake.wait_for(lock, quiet_pause,
                          [&] { return stopping() || shared->streams_changed; });
    // Cleared under the lock before the next pass lists the streams, so a change during that pass
    // sets it again and brings another pass.
    shared->streams_changed = false;
  }
  if (watch) watch->reset();
  for (auto& t : threads) t.thread.join();
}

}  // namespace ondara
