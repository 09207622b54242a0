/*
 * Builds a media session layer whose closures read and count in one shared SimulatedMediaSession.
 * Its mutex guards the session, art and failure text, so a test can alter them between calls or
 * hold it to stall one.
 */
#include "platform/media_session/simulated_media_session.h"

namespace ondara::platform {

namespace {

// `waiting` rises before the lock is taken, which lets a test holding the mutex see that the call
// has begun. `count` rises only on success.
Result<void> transport(SimulatedMediaSession& s, std::atomic<int>& count, const char* failure) {
  ++s.waiting;
  std::lock_guard lock(s.mutex);
  if (!s.current) return make_error("no active media session");
  if (s.fail_text) return make_error(failure + *s.fail_text);
  ++count;
  return {};
}

}  // namespace

MediaSessionLayer make_simulated_media_session(std::shared_ptr<SimulatedMediaSession> session) {
  MediaSessionLayer layer;
  layer.current_session = [session]() -> Result<MediaSession> {
    std::lock_guard lock(session->mutex);
    if (!session->current) return make_error("no active media session");
    return *session->current;
  };
  layer.read_art = [session](const std::string& url) -> std::optional<MediaArt> {
    std::lock_guard lock(session->mutex);
    auto it = session->art.find(url);
    if (it == session->art.end()) return std::nullopt;
    return it->second;
  };
  layer.play_pause = [session] {
    return transport(*session, session->play_pauses, "toggle failed: ");
  };
  layer.next = [session] { return transport(*session, session->nexts, "skip next failed: "); };
  layer.previous = [session] {
    return transport(*session, session->previouses, "skip previous failed: ");
  };
  return layer;
}

}  // namespace ondara::platform
