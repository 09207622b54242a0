/*
 * Decides which processes belong to a call by looking at who records from a microphone. A scan
 * turns the recording streams into a sorted list of program paths and publishes it; when the list
 * has changed, the marked pids are judged again by comparing their own and their ancestors' paths
 * with it. A pid met between scans is judged by mark_on_start against the last published list.
 * Marks and list have separate mutexes, never held together here. Call status and call mode work
 * on the engine state under the engine mutex.
 */
#include "capture/call_detection.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "audio/call/call_lane.h"
#include "capture/driverless_log.h"
#include "util/json/writer.h"

namespace ondara {

namespace {

// Counted in steps up from the process itself, so a walk looks at up to five processes.
constexpr int kCallAncestors = 4;

struct Marks {
  std::mutex mutex;
  // A false entry differs from a missing one: it names a pid already judged, which a later scan
  // judges again.
  std::map<uint32_t, bool> pids;
};
Marks& marks() {
  static Marks m;
  return m;
}

struct Published {
  std::mutex mutex;
  // None until the first publication; an empty path list means that no microphone user was found.
  std::optional<MicrophoneUsers> users;
};
Published& published() {
  static Published p;
  return p;
}

// The microphone users as the server shows them: uncorked record streams on
// real inputs, by their programs' paths; our own excluded.
MicrophoneUsers microphone_users_of(const std::vector<platform::RecordingStream>& streams,
                                    const platform::CaptureLayer& layer) {
  MicrophoneUsers users;
  for (const auto& s : streams) {
    if (s.corked || !s.monitor_of.empty() || !s.pid || *s.pid == 0 || *s.pid == layer.own_pid) {
      continue;
    }
    if (auto path = layer.process_image_path(*s.pid)) users.paths.push_back(*path);
  }
  // The binary search in is_call_process and the list comparison in publish_microphone_users both
  // rely on this order. A program with two streams is listed once.
  std::sort(users.paths.begin(), users.paths.end());
  users.paths.erase(std::unique(users.paths.begin(), users.paths.end()), users.paths.end());
  return users;
}

std::string pid_list(const std::vector<uint32_t>& pids) {
  std::string text = "[";
  for (size_t i = 0; i < pids.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(pids[i]);
  }
  return text + "]";
}

}  // namespace

std::atomic<bool>& call_detection_on() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& call_detection_forced() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& ear_worn_output() {
  static std::atomic<bool> flag{false};
  return flag;
}

void clear_on_call_pids() {
  std::lock_guard lock(marks().mutex);
  marks().pids.clear();
}

std::optional<bool> on_call_mark(uint32_t pid) {
  std::lock_guard lock(marks().mutex);
  auto it = marks().pids.find(pid);
  if (it == marks().pids.end()) return std::nullopt;
  return it->second;
}

void set_on_call_mark(uint32_t pid, bool on_call) {
  std::lock_guard lock(marks().mutex);
  marks().pids[pid] = on_call;
}

bool is_on_call_pid(uint32_t pid) { return on_call_mark(pid).value_or(false); }

std::vector<uint32_t> on_call_pids_marked() {
  std::lock_guard lock(marks().mutex);
  std::vector<uint32_t> pids;
  for (auto [pid, on] : marks().pids) {
    if (on) pids.push_back(pid);
  }
  return pids;
}

std::optional<MicrophoneUsers> published_microphone_users() {
  std::lock_guard lock(published().mutex);
  return published().users;
}

bool publish_microphone_users(MicrophoneUsers users) {
  std::lock_guard lock(published().mutex);
  // The first publication counts as a change even with an empty list.
  if (published().users && published().users->paths == users.paths) return false;
  published().users = std::move(users);
  return true;
}

bool is_call_process(uint32_t pid, const MicrophoneUsers& users,
                     const platform::ProcessSnapshot& snapshot,
                     const platform::CaptureLayer& layer) {
  if (users.paths.empty()) return false;
  uint32_t current = pid;
  // If 30 has parent 20, 20 has parent 10 and only the path of 10 is listed, pid 30 matches at
  // level 2. An unreadable path does not end the walk; an unknown parent, parent 0 or a process
  // that is its own parent does.
  for (int level = 0; level <= kCallAncestors; ++level) {
    if (auto path = layer.process_image_path(current)) {
      if (std::binary_search(users.paths.begin(), users.paths.end(), *path)) return true;
    }
    auto it = snapshot.find(current);
    if (it == snapshot.end() || it->second == 0 || it->second == current) return false;
    current = it->second;
  }
  return false;
}

bool mark_on_start(uint32_t pid, const platform::CaptureLayer& layer) {
  if (auto mark = on_call_mark(pid)) return *mark;
  const MicrophoneUsers users = published_microphone_users().value_or(MicrophoneUsers{});
  bool mark = false;
  if (!users.paths.empty()) mark = is_call_process(pid, users, layer.snapshot_processes(), layer);
  // A false result is stored too, so the next changed list reaches this pid.
  set_on_call_mark(pid, mark);
  return mark;
}

std::vector<std::string> microphone_app_names() {
  std::vector<std::string> names;
  const auto users = published_microphone_users();
  if (!users) return names;
  for (const auto& path : users->paths) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    names.push_back(std::move(name));
  }
  // Paths that differ only in their directory give the same name, so the names need their own
  // sorting and merging.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void scan_microphone_users_once(const platform::CaptureLayer& layer) {
  // When the server cannot be asked, what was published stays.
  if (auto streams = layer.list_recording()) scan_microphone_users(*streams, layer);
}

void scan_microphone_users(const std::vector<platform::RecordingStream>& streams,
                           const platform::CaptureLayer& layer) {
  MicrophoneUsers users = microphone_users_of(streams, layer);
  const bool any = !users.paths.empty();
  // An unchanged list ends the scan before the snapshot, the marks and the log line. Publishing
  // comes before the marking, so a pid that starts meanwhile is judged against the new list.
  if (!publish_microphone_users(users)) return;
  const platform::ProcessSnapshot snapshot = any ? layer.snapshot_processes()
                                                 : platform::ProcessSnapshot{};
  std::vector<uint32_t> done;
  // Processes are judged without the marks mutex, so pids can be added meanwhile; the second sweep
  // picks up those the first had not seen.
  for (int sweep = 0; sweep < 2; ++sweep) {
    std::vector<uint32_t> todo;
    {
      std::lock_guard lock(marks().mutex);
      for (auto& [pid, on] : marks().pids) {
        if (std::find(done.begin(), done.end(), pid) == done.end()) todo.push_back(pid);
      }
    }
    if (todo.empty()) break;
    std::vector<std::pair<uint32_t, bool>> results;
    for (uint32_t pid : todo) results.emplace_back(pid, is_call_process(pid, users, snapshot, layer));
    std::lock_guard lock(marks().mutex);
    for (auto [pid, on] : results) {
      marks().pids[pid] = on;
      done.push_back(pid);
    }
  }
  const auto names = microphone_app_names();
  std::string who;
  for (const auto& name : names) who += (who.empty() ? "" : ", ") + name;
  log_driverless("microphone in use by: " + (who.empty() ? std::string("nothing") : who) +
                 "; call pids " + pid_list(on_call_pids_marked()));
}

std::string call_status_json(EngineShared& engine) {
  bool duck = false, enabled = false, live = false, talking = false;
  float duck_gain = 1.0f, duck_level = 1.0f, queue_ms = 0.0f;
  {
    std::lock_guard lock(engine.mutex);
    const EngineState& s = engine.state;
    duck = s.call_duck_on;
    enabled = s.call_mode_on;
    duck_gain = s.call_duck_gain;
    duck_level = s.call_duck;
    if (s.call_live_at) {
      const float age = std::chrono::duration<float>(std::chrono::steady_clock::now() -
                                                     *s.call_live_at).count();
      // A stamp 1.5 s old is live, one of 2 s is not. Talking also requires live, so a leftover
      // hold does not count once the stamp is stale.
      live = age < 2.0f;
    }
    talking = live && s.call_activity_hold != 0;
    // A total of 480 frames in the two left rings at 48000 Hz is 10 ms; the divisor is held at 1
    // or more in case the rate is 0.
    const float frames = static_cast<float>(ring_size(s.out_l) + ring_size(s.capture_l));
    queue_ms = std::round(frames / std::max(s.sample_rate, 1.0f) * 1000.0f);
  }
  // Names are built after the engine mutex is released.
  const auto names = microphone_app_names();
  JsonOut out;
  out.begin_object();
  out.key("duck");
  out.boolean(duck);
  out.key("duckDb");
  // A gain of 0.5 is reported as 6 dB. The floor keeps a gain of 0 out of the logarithm and caps
  // the figure at 120 dB.
  out.f32(std::round(-20.0f * std::log10(std::max(duck_gain, 0.000001f))));
  out.key("ducking");
  out.boolean(duck_level < 0.9f);
  out.key("earWorn");
  out.boolean(ear_worn_output().load());
  out.key("enabled");
  out.boolean(enabled);
  out.key("force");
  out.boolean(call_detection_forced().load());
  out.key("live");
  out.boolean(live);
  out.key("micApps");
  out.begin_array();
  for (const auto& name : names) out.string(name);
  out.end_array();
  out.key("native");
  out.boolean(false);
  out.key("queueMs");
  out.f32(queue_ms);
  out.key("talking");
  out.boolean(talking);
  out.end_object();
  return std::move(out.text);
}

void apply_call_mode(EngineShared& engine, bool enabled, bool force, bool duck, float duck_db) {
  // Both flags are stored before the engine mutex is taken, so a reader can see them change ahead
  // of the engine state.
  call_detection_on().store(enabled);
  call_detection_forced().store(force);
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  s.call_mode_on = enabled;
  s.call_duck_on = duck;
  // A depth of 20 dB gives 0.1; the clamp keeps the gain between 0.001 and 1, so a negative depth
  // cannot amplify.
  s.call_duck_gain = std::pow(10.0f, -std::clamp(duck_db, 0.0f, 60.0f) / 20.0f);
  sync_call_lane(s);
  // Switching off drops the call audio still queued, so none of it remains when the mode is next
  // enabled.
  if (!enabled) {
    ring_clear(s.call_l);
    ring_clear(s.call_r);
  }
}

}  // namespace ondara
