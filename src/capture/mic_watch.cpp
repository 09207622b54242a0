/*
 * Runs the microphone scan in a loop, on a held subscription while there is one and by polling
 * otherwise. A failed listing or wait drops the subscription, and the loop opens another. The
 * thread started here is given a stop test that never holds.
 */
#include "capture/mic_watch.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "capture/call_detection.h"
#include "util/threads.h"

namespace ondara {

void run_mic_watch(const platform::CaptureLayer& layer, const MicWatchTiming& timing,
                   const std::function<bool()>& stopping) {
  using Clock = std::chrono::steady_clock;
  platform::RecordingWatchPtr watch;
  auto next_connect = Clock::time_point{};
  while (!stopping()) {
    if (!watch && Clock::now() >= next_connect) {
      if (auto opened = layer.watch_recording()) {
        watch = std::move(*opened);
      } else {
        next_connect = Clock::now() + timing.floor;
      }
    }
    if (!watch) {
      scan_microphone_users_once(layer);
      std::this_thread::sleep_for(timing.poll);
      continue;
    }
    // Taken before the listing: with the default gap, news 50 ms after this sleeps until 200 ms.
    const auto looked = Clock::now();
    auto streams = watch->list_recording();
    if (!streams) {
      watch.reset();
      // A failed listing holds off the next connection for a whole floor; a failed wait below
      // leaves this time alone, so the next pass may reconnect at once.
      next_connect = Clock::now() + timing.floor;
      continue;
    }
    scan_microphone_users(*streams, layer);
    auto news = watch->wait(timing.floor);
    if (!news) {
      watch.reset();
      continue;
    }
    // A burst of news (a stream made, then corked…) gives one more look.
    if (*news) std::this_thread::sleep_until(looked + timing.least_gap);
  }
}

void start_mic_watch_once(std::shared_ptr<const platform::CaptureLayer> layer) {
  static std::once_flag once;
  std::call_once(once, [&] {
    try {
      std::thread([layer] {
        set_thread_name("ondara-mic-watch");
        run_mic_watch(*layer, MicWatchTiming{}, [] { return false; });
      }).detach();
    } catch (const std::system_error&) {
      // Detection stays off.
    }
  });
}

}  // namespace ondara
