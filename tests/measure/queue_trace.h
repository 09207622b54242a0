#pragma once
// A trace of where captured audio waits inside the process while a capture
// session starts and runs: the capture source's own queue (before the
// mixer), the engine's capture ring and its output ring, the lead of
// silence still queued, dry spells and output underflows. Sampled every
// millisecond on its own thread; printed as the queue's shape over time.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "capture/driverless_session.h"
#include "platform/audio/pulse_device_layer.h"

namespace ondara::test {

struct QueueSample {
  double at_ms = 0;
  double source_ms = -1;  // -1: no source attached yet
  bool primed = false;
  double capture_ms = 0;
  double out_ms = 0;
  double lead_ms = 0;
  uint64_t dry_spells = 0;
  uint64_t underflows = 0;
};

class QueueTrace {
 public:
  explicit QueueTrace(AudioEngine& audio) : audio_(audio) {
    samples_.reserve(20000);
    thread_ = std::thread([this] { run(); });
  }
  ~QueueTrace() { stop(); }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // Every sample in the first `detailed_ms` where something changed by more
  // than 1 ms or a spell/underflow happened, then the minimum of the
  // engine's queue per second.
  void print(double detailed_ms) const {
    const QueueSample* last = nullptr;
    for (const auto& s : samples_) {
      if (s.at_ms > detailed_ms) break;
      const bool changed =
          !last || s.dry_spells != last->dry_spells || s.underflows != last->underflows ||
          s.primed != last->primed || std::abs(s.source_ms - last->source_ms) >= 2.0 ||
          std::abs(s.capture_ms + s.out_ms - last->capture_ms - last->out_ms) >= 2.0;
      if (!changed) continue;
      std::printf("[trace] %7.1f ms: source %5.1f%s capture %5.1f out %5.1f (lead %4.1f) "
                  "dry %llu underflows %llu\n",
                  s.at_ms, s.source_ms, s.primed ? "" : "(unprimed)", s.capture_ms, s.out_ms,
                  s.lead_ms, static_cast<unsigned long long>(s.dry_spells),
                  static_cast<unsigned long long>(s.underflows));
      last = &s;
    }
    // When processing ran dry and when the output underflowed, all run long.
    for (size_t i = 1; i < samples_.size(); ++i) {
      const QueueSample &s = samples_[i], &before = samples_[i - 1];
      if (s.dry_spells == before.dry_spells && s.underflows == before.underflows) continue;
      std::printf("[trace] %7.1f ms: %s (queue before %5.1f ms)\n", s.at_ms,
                  s.dry_spells != before.dry_spells ? "ran dry" : "output underflowed",
                  before.capture_ms + before.out_ms);
    }
    for (double from = 0; from < samples_.back().at_ms; from += 1000) {
      double lowest = 1e9, highest = 0;
      for (const auto& s : samples_) {
        if (s.at_ms < from || s.at_ms >= from + 1000) continue;
        lowest = std::min(lowest, s.capture_ms + s.out_ms);
        highest = std::max(highest, s.capture_ms + s.out_ms);
      }
      std::printf("[trace] second %2.0f: engine queue %5.1f to %5.1f ms\n", from / 1000, lowest,
                  highest);
    }
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    while (running_ && samples_.size() < samples_.capacity()) {
      QueueSample s;
      s.at_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
      {
        std::lock_guard lock(audio_.engine->mutex);
        const EngineState& e = audio_.engine->state;
        s.capture_ms = double(ring_size(e.capture_l)) / 48.0;
        s.out_ms = double(ring_size(e.out_l)) / 48.0;
        s.lead_ms = double(e.dry_lead_queued) / 48.0;
        s.dry_spells = e.dry_spells;
      }
      std::shared_ptr<DriverlessSession> session;
      {
        std::lock_guard lock(audio_.driverless_mutex);
        session = audio_.driverless;
      }
      if (session && session->shared) {
        std::lock_guard lock(session->shared->sources_mutex);
        if (!session->shared->sources.empty()) {
          s.source_ms = double(session->shared->sources.front().left.size()) / 48.0;
          s.primed = session->shared->sources.front().primed;
        }
      }
      s.underflows = platform::pulse_playback_underflows.load();
      samples_.push_back(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  AudioEngine& audio_;
  std::vector<QueueSample> samples_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace ondara::test
