/*
 * Mixes the captured applications' samples into one stereo programme and, in call mode, a second
 * stereo pair for applications on a call, then appends both to the engine's rings. A pass takes as
 * many frames as the shortest fresh, primed source holds, runs them through the resampler, trims
 * rings that have grown too long and pushes the result. Sources and rings have separate mutexes;
 * where both are held, the engine's is taken first, so nothing may lock the engine while holding
 * sources_mutex. Log lines are collected during the pass and written after it, when the locks are
 * free.
 */
#include "capture/capture_mixer.h"

#include <algorithm>
#include <thread>

#include "capture/call_detection.h"
#include "capture/driverless_log.h"
#include "util/threads.h"

namespace ondara {

namespace {

using namespace std::chrono_literals;

constexpr auto kMixPassPause = 3ms;
constexpr auto kIdlePause = 70ms;
constexpr auto kStale = 150ms;
constexpr auto kStarvationReport = 400ms;
// At 48 kHz this is 50 ms, the most one pass takes from a source.
constexpr size_t kChunkLimit = 2400;
constexpr size_t kSourceBacklogKept = 2400;
constexpr size_t kRingCapFrames = 16384;
constexpr size_t kRingCapKeep = 4096;

// 40 ms at 48 kHz is 1920 frames; fractions are cut, so 25 ms at 44.1 kHz is 1102.
size_t frames_of_ms(uint32_t rate, uint64_t ms) { return static_cast<size_t>(rate * ms / 1000); }
uint64_t ms_of_frames(uint64_t frames, uint32_t rate) {
  return frames * 1000 / std::max<uint32_t>(rate, 1);
}

void keep_newest(SampleRing& ring, size_t keep) {
  if (ring_size(ring) > keep) ring_drop_oldest(ring, ring_size(ring) - keep);
}

void keep_newest(std::vector<float>& v, size_t keep) {
  if (v.size() > keep) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(keep));
}

// `n` may be below the buffer's size, since a draining resampler gives back fewer frames than it
// was fed; it must not be above it.
void push_all(SampleRing& ring, const std::vector<float>& samples, size_t n) {
  for (size_t i = 0; i < n; ++i) ring_push(ring, samples[i]);
}

bool fresh(const CaptureSource& s, CaptureClock::time_point now) {
  return now - s.last_push <= kStale;
}

// The starvation report for a pass that could not mix.
void starve(MixerState& state, CaptureShared& shared, CaptureClock::time_point now,
            std::vector<std::string>& lines) {
  // The clock starts at the first pass that could not mix and runs until one succeeds, so short
  // gaps go unreported. After more than 400 ms one line is logged, naming the primed source with
  // the fewest frames.
  if (!state.starved_since) state.starved_since = now;
  if (now - *state.starved_since <= kStarvationReport || state.starvation_reported) return;
  std::lock_guard lock(shared.sources_mutex);
  if (shared.sources.empty()) {
    state.starvation_reported = false;
    return;
  }
  const CaptureSource* shortest = nullptr;
  for (const auto& s : shared.sources) {
    if (s.primed && (!shortest || s.left.size() < shortest->left.size())) shortest = &s;
  }
  const std::string detail = shortest ? "pid " + std::to_string(shortest->pid) + " has " +
                                            std::to_string(shortest->left.size()) + " frames"
                                      : "no primed source yet";
  lines.push_back("mix starved for 400ms with " + std::to_string(shared.sources.size()) +
                  " source(s) attached (" + detail + ");" + std::string(30, ' ') +
                  "everything is silent until this clears");
  state.starvation_reported = true;
}

// Programme and call audio of the pass through the resampler side by side
// (silent call channels outside call mode keep them in step), faster while
// draining. Answers the frames that came out.
size_t resample_chunk(MixerState& state, bool call_mode, size_t n, uint32_t rate) {
  if (!state.resampler) prepare_mixer_state(state, rate);
  if (!call_mode) {
    state.call_l.assign(n, 0.0f);
    state.call_r.assign(n, 0.0f);
  }
  state.resampler->set_faster(state.drain.draining);
  const size_t out =
      state.resampler->run({&state.mix_l, &state.mix_r, &state.call_l, &state.call_r}, n);
  // Frames count as drained only while the resampler runs faster: 480 in and 478 out notes 2.
  if (state.resampler->faster() && n > out) note_drained(state.drain, n - out);
  return out;
}

// While the engine does not process (a test signal plays, or it idles after
// one) nothing takes captured audio: what waits is dropped once and said
// once, and nothing is appended until processing resumes. True while so.
bool engine_waiting(MixerState& state, EngineState& e, std::vector<std::string>& lines) {
  if (e.mode == EngineMode::Processing) {
    if (state.engine_waiting) lines.push_back("engine processing again: captured audio plays");
    state.engine_waiting = false;
    return false;
  }
  if (!state.engine_waiting) {
    // The caller holds engine.mutex. The four rings are emptied together so that programme and
    // call audio stay in step.
    for (SampleRing* ring : {&e.capture_l, &e.capture_r, &e.call_l, &e.call_r}) ring_clear(*ring);
    state.drain = {};
    lines.push_back("engine not processing: captured audio dropped until it resumes");
    state.engine_waiting = true;
  }
  return true;
}

}  // namespace

// Answers false when there was nothing to mix, and true when a chunk was taken, even if the
// waiting engine made it drop that chunk. Call activity is noted first, so a marked source keeps
// the call alive in a pass that cannot mix.
bool mix_pass(MixerState& state, CaptureShared& shared, EngineShared& engine, uint32_t rate,
              CaptureClock::time_point now, std::vector<std::string>& lines) {
  // Call activity.
  if (call_detection_on().load()) {
    bool on_call = false;
    {
      std::lock_guard lock(shared.sources_mutex);
      for (const auto& s : shared.sources) {
        if (is_on_call_pid(s.pid)) {
          on_call = true;
          break;
        }
      }
    }
    if (on_call) {
      std::lock_guard lock(engine.mutex);
      engine.state.call_live_at = now;
    }
  }

  size_t n = 0;
  bool call_mode = false;
  bool live_call = false;
  {
    std::lock_guard lock(shared.sources_mutex);
    std::optional<size_t> smallest;
    for (auto& s : shared.sources) {
      if (!fresh(s, now)) {
        s.left.clear();
        s.right.clear();
      } else if (s.primed) {
        // Backlogs of 960 and 480 frames give 480, and the longer source keeps its other 480 for
        // the next pass. Stale sources are emptied above and do not count, so one that stopped
        // delivering cannot hold back the rest.
        smallest = std::min(smallest.value_or(s.left.size()), s.left.size());
      }
    }
    if (!smallest || *smallest == 0) {
      // Released below, before the report takes it again.
      n = 0;
    } else {
      n = std::min(*smallest, kChunkLimit);
      call_mode = call_detection_on().load();
      state.mix_l.assign(n, 0.0f);
      state.mix_r.assign(n, 0.0f);
      if (call_mode) {
        state.call_l.assign(n, 0.0f);
        state.call_r.assign(n, 0.0f);
      }
      for (auto& s : shared.sources) {
        const size_t t = std::min(n, s.left.size());
        const bool on_call = call_mode && is_on_call_pid(s.pid);
        if (on_call && s.primed && fresh(s, now)) live_call = true;
        auto& to_l = on_call ? state.call_l : state.mix_l;
        auto& to_r = on_call ? state.call_r : state.mix_r;
        for (size_t i = 0; i < t; ++i) {
          to_l[i] += s.left[i];
          to_r[i] += s.right[i];
        }
        s.left.erase(s.left.begin(), s.left.begin() + static_cast<std::ptrdiff_t>(t));
        s.right.erase(s.right.begin(),
                      s.right.begin() + static_cast<std::ptrdiff_t>(std::min(t, s.right.size())));
      }
    }
  }
  if (n == 0) {
    starve(state, shared, now, lines);
    return false;
  }
  if (state.starved_since && state.starvation_reported) lines.push_back("mix recovered");
  state.starvation_reported = false;

  n = resample_chunk(state, call_mode, n, rate);

  size_t drained = 0;
  {
    std::lock_guard lock(engine.mutex);
    EngineState& e = engine.state;
    // The chunk has already left the sources, so their backlog does not grow while the engine
    // waits.
    if (engine_waiting(state, e, lines)) {
      state.starved_since.reset();
      return true;
    }
    // Trimming goes well below the threshold so that it does not recur on the next pass. At 48 kHz
    // without a call, a ring of 4800 frames is over 4320 and is cut to 1920, reported as 60 ms; a
    // live call trims from 2400 to 1200 for less delay.
    const size_t threshold = frames_of_ms(rate, live_call ? 50 : 90);
    const size_t target = frames_of_ms(rate, live_call ? 25 : 40);
    if (ring_size(e.capture_l) > threshold) {
      uint64_t dropped_ms = 0;
      {
        std::lock_guard sources(shared.sources_mutex);
        for (auto& s : shared.sources) {
          if (s.left.size() <= kSourceBacklogKept) continue;
          dropped_ms += (s.left.size() * 1000 - kSourceBacklogKept * 1000) /
                        std::max<uint32_t>(rate, 1);
          keep_newest(s.left, kSourceBacklogKept);
          keep_newest(s.right, kSourceBacklogKept);
        }
      }
      const uint64_t trimmed = ms_of_frames(ring_size(e.capture_l) - target, rate);
      lines.push_back("trimming " + std::to_string(trimmed) + " ms of accumulated latency (" +
                      std::to_string(dropped_ms) + " ms of source backlog dropped with it)");
      for (SampleRing* ring : {&e.capture_l, &e.capture_r, &e.call_l, &e.call_r}) {
        keep_newest(*ring, target);
      }
    }
    // The trim above works in milliseconds, this cap in frames, so it matters at high rates: at
    // 192 kHz the 90 ms threshold is 17280 frames, beyond the cap.
    if (ring_size(e.capture_l) + n > kRingCapFrames) {
      for (SampleRing* ring : {&e.capture_l, &e.capture_r, &e.call_l, &e.call_r}) {
        keep_newest(*ring, kRingCapKeep);
      }
    }
    drained = look_at_backlog(state.drain, e, rate, now);
    if (call_mode) {
      // Brings the call rings to the programme ring's length before either grows, so that the new
      // chunk lands at the same position in both. When call mode has just begun with 1920
      // programme frames waiting and no call audio, 1920 frames of silence go in first. This has
      // to come before the programme is pushed, as it measures against that ring.
      while (ring_size(e.call_l) < ring_size(e.capture_l)) {
        ring_push(e.call_l, 0.0f);
        ring_push(e.call_r, 0.0f);
      }
      keep_newest(e.call_l, ring_size(e.capture_l));
      keep_newest(e.call_r, ring_size(e.capture_l));
      push_all(e.call_l, state.call_l, n);
      push_all(e.call_r, state.call_r, n);
    }
    push_all(e.capture_l, state.mix_l, n);
    push_all(e.capture_r, state.mix_r, n);
    if (live_call) e.call_live_at = now;
  }
  if (drained > 0) {
    lines.push_back("draining " + std::to_string(ms_of_frames(drained, rate)) +
                    " ms of standing backlog");
  }
  state.starved_since.reset();
  return true;
}

// Sets the buffers' capacity ahead of the first pass. reserve keeps what a buffer holds, so
// resample_chunk can call this with a chunk already mixed.
void prepare_mixer_state(MixerState& state, uint32_t rate) {
  state.resampler = std::make_unique<DrainResampler>(rate, kChunkLimit);
  for (auto* buffer : {&state.mix_l, &state.mix_r, &state.call_l, &state.call_r}) {
    buffer->reserve(kChunkLimit + 64);
  }
}

void run_capture_mixer(std::shared_ptr<CaptureShared> shared, EngineHandle engine, uint32_t rate) {
  set_thread_name("ondara-capmix");
  make_thread_realtime();
  flush_denormals();
  MixerState state;
  prepare_mixer_state(state, rate);
  std::vector<std::string> lines;
  while (!shared->stop.load() && !shared->feedback.load()) {
    lines.clear();
    mix_pass(state, *shared, *engine, rate, CaptureClock::now(), lines);
    for (const auto& line : lines) log_driverless(line);
    bool idle = false;
    {
      std::lock_guard lock(shared->sources_mutex);
      idle = shared->sources.empty();
    }
    // With nothing attached there is nothing to keep up with.
    wait_for_next_pass(*shared, idle ? kIdlePause : kMixPassPause);
  }
}

// The coordinator sleeps on the same condition variable, so the predicate passes over wake-ups
// meant for it. A source attached during the pass has left its flag set, and the wait then ends at
// once instead of lasting the full idle pause.
void wait_for_next_pass(CaptureShared& shared, std::chrono::milliseconds pause) {
  std::unique_lock lock(shared.wake_mutex);
  shared.wake.wait_for(lock, pause, [&] {
    return shared.stop.load() || shared.feedback.load() || shared.source_attached;
  });
  shared.source_attached = false;
}

}  // namespace ondara
