#pragma once
// The microphone watch: a thread that keeps the published microphone users
// and the on-call marks fresh (call_detection.h). It holds one connection
// subscribed to the record streams' events and looks only when the server
// tells of a change, with a slow floor; without that connection it polls
// once a second on fresh connections, and tries the connection again now
// and then.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/capture/capture_layer.h"

namespace ondara {

struct MicWatchTiming {
  std::chrono::milliseconds floor{10000};     // a look at least this often, news or not
  std::chrono::milliseconds least_gap{200};   // looks at least this far apart
  std::chrono::milliseconds poll{1000};       // the period without the connection
};

// The watch's body. Returns once `stopping` holds, which it asks before
// every look (after a wait for news or a poll period).
void run_mic_watch(const platform::CaptureLayer& layer, const MicWatchTiming& timing,
                   const std::function<bool()>& stopping);

// Starts the watch thread "ondara-mic-watch" the first time; later calls do
// nothing. It runs until the process ends.
void start_mic_watch_once(std::shared_ptr<const platform::CaptureLayer> layer);

}  // namespace ondara
