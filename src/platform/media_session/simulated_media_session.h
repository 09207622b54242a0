#pragma once
// An in-memory media session that tests drive: one current player or none,
// art by URL, transport commands counted and made to fail on demand.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media_session/media_session_layer.h"

namespace ondara::platform {

struct SimulatedMediaSession {
  std::mutex mutex;
  std::optional<MediaSession> current;   // none: "no active media session"
  std::map<std::string, MediaArt> art;   // by URL
  std::optional<std::string> fail_text;  // set: transport calls fail with "<op> failed: TEXT"
  std::atomic<int> play_pauses{0};
  std::atomic<int> nexts{0};
  std::atomic<int> previouses{0};
  // Transport calls that have begun; each then takes `mutex`, so a test that
  // holds it keeps them waiting.
  std::atomic<int> waiting{0};
};

MediaSessionLayer make_simulated_media_session(std::shared_ptr<SimulatedMediaSession> session);

}  // namespace ondara::platform
