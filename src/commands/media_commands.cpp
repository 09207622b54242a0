/*
 * Answers what is playing and passes transport presses to the system media session. The three
 * transport commands share one helper and differ only in the member they name, so their checks and
 * error handling stay the same.
 */
#include "commands/media_commands.h"

#include "media/now_playing.h"

namespace ondara::commands {

namespace {

using Transport = std::function<Result<void>()> platform::MediaSessionLayer::*;

// `which` points to a data member that holds a std::function, not to a method: `.*` picks the
// member from this session, and the trailing () calls it.
CommandAnswer transport(CommandCall& call, Transport which) {
  auto media = call.media_session();
  if (call.failed()) return call.rejection();
  Result<void> sent = ((*media).*which)();
  if (!sent) return sent.error();
  return answer_null();
}

}  // namespace

CommandAnswer get_now_playing(CommandCall& call) {
  auto media = call.media_session();
  if (call.failed()) return call.rejection();
  auto now = get_now_playing_info(*media);
  if (!now) return answer_null();
  return now_playing_json(*now);
}

CommandAnswer media_play_pause(CommandCall& call) {
  return transport(call, &platform::MediaSessionLayer::play_pause);
}
CommandAnswer media_next(CommandCall& call) {
  return transport(call, &platform::MediaSessionLayer::next);
}
CommandAnswer media_previous(CommandCall& call) {
  return transport(call, &platform::MediaSessionLayer::previous);
}

}  // namespace ondara::commands
