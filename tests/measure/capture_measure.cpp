// Whole-process measurements of capture against a private PulseAudio server
// (not part of the test run; see src/capture/README.md): wake-ups per second
// of the capture threads, the latency capture adds, and how long a captured
// application's new stream is heard directly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "audio/engine/audio_engine.h"
#include "capture/capture_journal.h"
#include "capture/driverless_session.h"
#include "platform/audio/pulse_device_layer.h"
#include "queue_trace.h"
#include "support/driverless_fixture.h"

namespace ondara::test {
namespace {

// Voluntary context switches (each one a sleep, so a wake-up after it) of
// this process's threads, by thread id, with their names; and involuntary
// ones (preemptions, which grow with the machine's load), shown apart.
struct ThreadCount {
  std::string name;
  long long switches = 0;
  long long preempted = 0;
};
std::map<int, ThreadCount> thread_switches() {
  std::map<int, ThreadCount> counts;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return counts;
  while (const dirent* entry = ::readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    ThreadCount count;
    std::ifstream(base + "/comm") >> count.name;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      const long long value = std::atoll(line.substr(line.find(':') + 1).c_str());
      if (line.starts_with("voluntary_ctxt_switches:")) count.switches += value;
      if (line.starts_with("nonvoluntary_ctxt_switches:")) count.preempted += value;
    }
    counts[tid] = count;
  }
  ::closedir(dir);
  return counts;
}

// The one-minute load average, printed beside every figure.
std::string load_average() {
  std::string load;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Wake-ups per second of each capture thread (ondara-cap…, ondara-mic…) and
// of the logger over `seconds`.
void print_wakeups(const char* what, int seconds) {
  const auto before = thread_switches();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = thread_switches();
  for (const auto& [tid, count] : after) {
    if (!count.name.starts_with("ondara-cap") && !count.name.starts_with("ondara-mic") &&
        count.name != "ondara-log") {
      continue;
    }
    auto it = before.find(tid);
    if (it == before.end()) continue;
    std::printf("[measurement] %s: %s (%d) %.1f wake-ups/s (%.1f preemptions/s), load %s\n", what,
                count.name.c_str(), tid, double(count.switches - it->second.switches) / seconds,
                double(count.preempted - it->second.preempted) / seconds, load_average().c_str());
  }
}

struct CaptureMeasure : DriverlessPulse {};

TEST_F(CaptureMeasure, WakeUpsPerSecond) {
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  print_wakeups("no sources", 10);
  auto a = play_into_sink(*server, "speakers", stereo_sine(440.0, 0.2, 0.2));
  auto b = play_into_sink(*server, "speakers", stereo_sine(1000.0, 0.2, 0.2));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(eventually([&] { return driverless_status(*audio).sources == 2; }));
  print_wakeups("two sources", 10);
  stop_driverless_capture(*audio);
}

TEST_F(CaptureMeasure, AddedLatency) {
  auto clicks = start_test_app({ONDARA_CAPTURE_TEST_APP, "clicks", "250"});
  ASSERT_TRUE(clicks.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 2; })) << describe();
  // ONDARA_MEASURE_TRACE=1 traces where captured audio waits from the start.
  std::unique_ptr<QueueTrace> trace;
  if (const char* on = std::getenv("ONDARA_MEASURE_TRACE"); on && std::string(on) != "0") {
    trace = std::make_unique<QueueTrace>(*audio);
  }
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] { return driverless_status(*audio).sources == 1; }));
  uint64_t dry_spells_before = 0;
  const uint64_t underflows_before = platform::pulse_playback_underflows.load();
  {
    std::lock_guard lock(audio->engine->mutex);
    EngineState& e = audio->engine->state;
    e.bypass = true;
    // ONDARA_MEASURE_KEPT_MS tries another margin of the lead kept when
    // captured audio arrives during it; ONDARA_MEASURE_LEAD_DROP=0 plays
    // every lead whole, as the cable path does.
    if (const char* kept = std::getenv("ONDARA_MEASURE_KEPT_MS")) {
      e.dry_lead_kept_frames = static_cast<size_t>(std::atof(kept) * 48.0);
    }
    // ONDARA_MEASURE_CUSHION_MS: the queue a standing backlog is drained
    // to (a large value keeps every backlog).
    if (const char* cushion = std::getenv("ONDARA_MEASURE_CUSHION_MS")) {
      e.backlog_cushion_frames = static_cast<size_t>(std::atof(cushion) * 48.0);
    }
    if (const char* drop = std::getenv("ONDARA_MEASURE_LEAD_DROP")) {
      e.dry_lead_drops_on_arrival = std::string(drop) != "0";
    }
    dry_spells_before = e.dry_spells;
  }
  auto recording = start_recording(*server, "speakers.monitor", server->dir + "/clicks.raw");
  ASSERT_TRUE(recording.ok());
  // What the engine holds between the capture and the output (its capture
  // ring, then its output ring), sampled every 10 ms: the part of the added
  // latency that is the engine's queue rather than the server's path.
  std::vector<double> queued_ms;
  ASSERT_TRUE(eventually([&] {
    {
      std::lock_guard lock(audio->engine->mutex);
      const EngineState& e = audio->engine->state;
      queued_ms.push_back(double(ring_size(e.capture_l)) / 48.0);
      queued_ms.back() += double(ring_size(e.out_l)) / 48.0;
    }
    return (*recording)->frames() >= 48000 * 11;
  }, 20s));
  std::sort(queued_ms.begin(), queued_ms.end());
  const std::vector<float> heard = (*recording)->stop();
  uint64_t dry_spells = 0;
  size_t kept_frames = 0;
  size_t cushion_frames = 0;
  bool drops = false;
  {
    std::lock_guard lock(audio->engine->mutex);
    dry_spells = audio->engine->state.dry_spells - dry_spells_before;
    kept_frames = audio->engine->state.dry_lead_kept_frames;
    cushion_frames = audio->engine->state.backlog_cushion_frames;
    drops = audio->engine->state.dry_lead_drops_on_arrival;
  }
  // Direct clicks go down, processed ones up; each direct click is paired
  // with the next processed one.
  std::vector<size_t> down, up;
  for (size_t i = 1; i < heard.size() / 2; ++i) {
    const float x = heard[2 * i], p = heard[2 * i - 2];
    if (x < -0.25f && p >= -0.25f) down.push_back(i);
    if (x > 0.25f && p <= 0.25f) up.push_back(i);
  }
  std::vector<double> delays;
  for (size_t d : down) {
    auto it = std::lower_bound(up.begin(), up.end(), d);
    if (it != up.end() && *it - d < 12000) delays.push_back(double(*it - d) / 48.0);
  }
  ASSERT_GT(delays.size(), 20u);
  std::sort(delays.begin(), delays.end());
  std::printf("[measurement] added latency over %zu clicks: median %.1f ms, 90th percentile "
              "%.1f, min %.1f, max %.1f, load %s\n",
              delays.size(), delays[delays.size() / 2], delays[delays.size() * 9 / 10],
              delays.front(), delays.back(), load_average().c_str());
  std::printf("[measurement] engine queue (capture and output rings): median %.1f ms, "
              "10th percentile %.1f, 90th %.1f\n",
              queued_ms[queued_ms.size() / 2], queued_ms[queued_ms.size() / 10],
              queued_ms[queued_ms.size() * 9 / 10]);
  char kept[32] = "all";
  if (drops) std::snprintf(kept, sizeof kept, "%.1f ms", double(kept_frames) / 48.0);
  std::printf("[measurement] processing ran dry %llu times in %.1f s (lead kept once captured "
              "audio arrives: %s)\n",
              static_cast<unsigned long long>(dry_spells), double(heard.size() / 2) / 48000.0,
              kept);
  std::printf("[measurement] standing backlog drained %zu times (cushion %.1f ms)\n",
              lines_containing("ms of standing backlog"), double(cushion_frames) / 48.0);
  std::printf("[measurement] the output stream underflowed %llu times\n",
              static_cast<unsigned long long>(platform::pulse_playback_underflows.load() -
                                              underflows_before));
  if (trace) {
    trace->stop();
    trace->print(3000);
  }
  stop_driverless_capture(*audio);
}

TEST_F(CaptureMeasure, NewStreamHeardDirectly) {
  auto tree = start_test_app({ONDARA_CAPTURE_TEST_APP, "tree", "440", "0.25", "660"});
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(eventually([&] { return playing().size() == 1; }));
  ASSERT_TRUE(start_driverless_capture(*audio, capture).ok());
  ASSERT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), 1); }));
  {
    std::lock_guard lock(audio->engine->mutex);
    audio->engine->state.volume = 0.0f;
  }
  std::vector<double> leaks;
  for (size_t child = 2; child <= 21; ++child) {
    auto recording = start_recording(*server, "speakers.monitor", server->dir + "/child.raw");
    ASSERT_TRUE(recording.ok());
    ASSERT_TRUE(eventually([&] { return (*recording)->frames() >= 9600; }));
    (*tree)->say("child");
    ASSERT_TRUE(eventually([&] { return all_on(std::string(kPrivateSinkPrefix), child); }));
    const size_t until = (*recording)->frames() + 4800;
    ASSERT_TRUE(eventually([&] { return (*recording)->frames() >= until; }));
    const std::vector<float> heard = (*recording)->stop();
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 4800; i < heard.size() / 2; ++i) {
      if (std::fabs(heard[2 * i]) > 1e-4f) {
        if (!any) first = i;
        any = true;
        last = i;
      }
    }
    leaks.push_back(any ? double(last - first + 1) / 48.0 : 0.0);
  }
  std::sort(leaks.begin(), leaks.end());
  std::printf("[measurement] new stream heard directly over %zu starts: median %.1f ms, "
              "90th percentile %.1f ms, max %.1f ms, load %s\n",
              leaks.size(), leaks[leaks.size() / 2], leaks[leaks.size() * 9 / 10], leaks.back(),
              load_average().c_str());
  stop_driverless_capture(*audio);
}

}  // namespace
}  // namespace ondara::test
